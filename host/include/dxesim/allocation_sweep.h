// The allocation-failure sweep: boots a board once to count and map its
// allocations, then once per allocation with exactly that one failing
// (EFI_OUT_OF_RESOURCES), and once per memory type with every allocation of
// the type failing. Each failing boot runs in a child process of its own, so
// a crash or a sanitizer report is that case's result, not the sweep's end.
//
// A case passes when the boot runs to its end with no platform fault, no
// crash and no sanitizer report, publishes nothing a full boot does not (and
// nothing an operating system would stumble on), holds no more memory of any
// image and type than a full boot keeps, and every image's start status is
// the full boot's or EFI_OUT_OF_RESOURCES. What followed (a table or
// variable missing, a driver's start failing, nothing visible) is recorded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dxesim/board.h"

namespace dxesim {

struct SweepCase {
  std::string failed;     // "allocation 17" or "every EfiACPIReclaimMemory allocation"
  std::uint64_t number = 0;  // the allocation's number in the boot (0 for a memory-type case)
  std::string image;      // the image whose code made the allocation
  std::string site;       // "acpi_manager+0x1a2b<0x33c0<0x4100": its innermost return addresses in that image
  std::string requester;  // the image it allocated for (another image's protocol call), else image
  std::string type;       // memory type name
  bool pool = false;
  std::vector<std::string> followed;  // what the boot shows of it ("acpi_manager start: EFI_OUT_OF_RESOURCES", ...)
  std::vector<std::string> faults;    // why the case fails; empty when it passes
};

struct SweepReport {
  std::string board;
  std::uint64_t allocations = 0;  // counted in the full boot
  std::vector<SweepCase> cases;
  bool Passed() const;
  // Per image: allocation sites, allocations failed and what followed, then
  // the memory-type cases, then every failing case in full.
  std::string Table() const;
};

struct SweepOptions {
  unsigned jobs = 1;          // boots run at once (child processes)
  bool each_allocation = true;
  bool each_memory_type = true;
};

SweepReport SweepAllocationFailures(const Board& board, const SweepOptions& options = {});

}  // namespace dxesim

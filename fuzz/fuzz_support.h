// What the fuzz targets share: a platform with the default board applied
// and the driver images a target needs started once, the check that an input
// left no platform fault, and the memory an image holds.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dxesim/acpi_dump.h"
#include "dxesim/board.h"
#include "dxesim/boot.h"
#include "dxesim/config_table.h"
#include "dxesim/events.h"
#include "dxesim/hardware.h"
#include "dxesim/handles.h"
#include "dxesim/hex_text.h"
#include "dxesim/images.h"
#include "dxesim/memory.h"
#include "dxesim/platform.h"
#include "dxesim/variables.h"
#include "uefi/event_groups.h"

namespace fuzzing {

[[noreturn]] inline void Finding(const std::string& what) {
  std::fprintf(stderr, "fuzz finding: %s\n", what.c_str());
  std::abort();
}

// What one input left that the next must not carry along: what it freed is
// released (the quarantine still holds back all that is freed within an
// input), so each input meets the same free memory rather than the
// quarantine's backlog of earlier inputs; and the records of what was
// signalled, published and written, which no target reads, would otherwise
// grow with every input.
inline void ForgetBetweenInputs(dxesim::Platform& platform) {
  dxesim::PhysicalMemory& memory = platform.memory();
  memory.SetQuarantineLimit(0);
  memory.SetQuarantineLimit(dxesim::PhysicalMemory::kQuarantineBytes);
  platform.events().ForgetRecords();
  platform.config().ForgetHistory();
  platform.variables().ForgetWrites();
}

struct BoardPlatform {
  std::unique_ptr<dxesim::Platform> platform;
  dxesim::Board board;
  dxesim::BootOptions options;

  // The default board on a fresh platform, with `images` (image file names
  // in the build tree, e.g. "acpi_manager_fuzz") loaded and started in order.
  // `adjust` may change the board before it is applied.
  explicit BoardPlatform(const std::vector<std::string>& images,
                         const std::function<void(dxesim::Board&)>& adjust = {}) {
    board = dxesim::LoadBoard(DXESIM_BOARD_DIR);
    if (adjust) adjust(board);
    platform = std::make_unique<dxesim::Platform>(dxesim::PlatformOptionsOf(board));
    dxesim::ApplyBoard(*platform, board, &options);
    for (const std::string& name : images) {
      int image = platform->images().LoadByName(name);
      if (image < 0) Finding("cannot load " + name);
      EFI_STATUS status = platform->images().Start(image);
      if (status != EFI_SUCCESS) Finding(name + " did not start");
    }
    CheckFaults("start");
  }

  template <typename T>
  T* Locate(const EFI_GUID& guid) {
    VOID* interface = nullptr;
    platform->BootServices()->LocateProtocol(&guid, nullptr, &interface);
    if (interface == nullptr) Finding("a protocol is missing");
    return static_cast<T*>(interface);
  }

  void CheckFaults(const char* when) {
    if (!platform->faults().empty()) {
      Finding(std::string("platform faults at ") + when + ":\n" + platform->faults().Describe());
    }
  }

  std::size_t AllocationsHeldBy(const std::string& owner) const {
    return platform->memory().LiveAllocationsOf(owner);
  }
};

// Every driver image of the build started on the default board, end of DXE
// and a first ready to boot signalled (which builds what is made once, the
// MP table): each input then meets the ready-to-boot notifications that run
// again (the DSDT fixups, the MADT rebuild, the WSMT replaced, publication).
class ReadyToBootAgain {
 public:
  static inline const std::vector<std::string> kImages = {"acpi_manager_fuzz", "southbridge_init_fuzz",
                                                          "northbridge_init_fuzz"};

  explicit ReadyToBootAgain(const std::function<void(dxesim::Board&)>& adjust = {}) : board(kImages, adjust) {
    // Nothing here reads the hardware model's record of accesses; unrecorded,
    // the I/O APIC probe of each MADT rebuild costs no record per read.
    board.platform->hardware().SetTracing(false);
    for (const auto& step : board.options.after_start) step(*board.platform);
    board.platform->events().SignalGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);
    board.platform->variables().EndOfDxe();
    board.CheckFaults("end of DXE");
    board.platform->events().SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
    board.CheckFaults("the first ready to boot");
  }

  // Signals ready to boot once more and checks what followed: no platform
  // fault, a published block an operating system can walk, and no memory
  // left behind.
  void Signal() {
    const std::size_t before = HeldByImages();
    board.platform->events().SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
    board.CheckFaults("ready to boot");
    const std::vector<std::string> problems = dxesim::PublishedTableProblems(*board.platform);
    if (!problems.empty()) Finding("published tables: " + problems.front());
    if (const std::size_t after = HeldByImages(); after > before) {
      Finding("memory left behind by a ready to boot: the images held " + std::to_string(before) +
              " allocations before it and " + std::to_string(after) + " after; now:\n" + DescribeHeld());
    }
    ForgetBetweenInputs(*board.platform);
  }

  BoardPlatform board;

 private:
  // How many allocations the images hold: counted, the list is built only
  // for a finding.
  std::size_t HeldByImages() const {
    std::size_t held = 0;
    for (const std::string& image : kImages) held += board.platform->memory().LiveAllocationsOf(image);
    return held;
  }

  std::string DescribeHeld() const {
    std::string out;
    for (const auto& a : board.platform->memory().Outstanding()) {
      if (std::find(kImages.begin(), kImages.end(), a.owner) == kImages.end()) continue;
      out += "  " + a.owner + " " + dxesim::PhysicalMemory::MemoryTypeName(a.type) + " " +
             (a.pool ? "pool " : "pages ") + std::to_string(a.size) + " bytes at " + dxesim::HexText(a.address) +
             "\n";
    }
    return out;
  }
};

}  // namespace fuzzing

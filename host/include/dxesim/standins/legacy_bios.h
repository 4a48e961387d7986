// Stand-in for the CSM's EFI_LEGACY_BIOS_PROTOCOL: the legacy BIOS region
// 0xE0000-0xFFFFF of simulated memory, from whose free space GetLegacyRegion
// hands out blocks and into which CopyLegacyRegion copies.
//
// - GetLegacyRegion(size, region, alignment): region bit 0 the 0xF0000
//   segment, bit 1 the 0xE0000 segment (both: the 0xF0000 segment first);
//   the block is aligned to the lowest set bit of alignment (at least 1);
//   free space is handed out upward from the start of each segment's free
//   area (the top 8 KiB of the 0xF0000 segment hold the BIOS itself). A size
//   of 0, another region or an alignment above 64 KiB: EFI_INVALID_PARAMETER;
//   no room left: EFI_OUT_OF_RESOURCES.
// - CopyLegacyRegion(size, address, source): only into one block handed out
//   before, else EFI_ACCESS_DENIED.
// - Every other member answers EFI_UNSUPPORTED (Int86 and FarCall86, which
//   return a BOOLEAN, answer TRUE: the call did not complete).
#pragma once

#include <cstdint>
#include <vector>

#include "dxesim/platform.h"
#include "uefi/protocols/legacy_bios.h"

namespace dxesim::standins {

class LegacyBios {
 public:
  static constexpr std::uint64_t kRegionBase = 0xE0000;
  static constexpr std::uint64_t kRegionEnd = 0x100000;  // not included
  static constexpr std::uint64_t kSegmentF = 0xF0000;
  static constexpr std::uint64_t kBiosImageBase = 0xFE000;  // end of the 0xF0000 segment's free area

  struct Block {
    std::uint64_t address;
    std::uint64_t size;
  };

  LegacyBios();
  LegacyBios(const LegacyBios&) = delete;
  LegacyBios& operator=(const LegacyBios&) = delete;
  // The stand-in behind an installed instance; null for any other pointer.
  static LegacyBios* FromProtocol(Platform& platform, EFI_LEGACY_BIOS_PROTOCOL* protocol);

  EFI_LEGACY_BIOS_PROTOCOL* protocol() { return &instance_.protocol; }
  EFI_HANDLE handle() const { return handle_; }
  // The blocks handed out, in order.
  const std::vector<Block>& blocks() const { return blocks_; }
  // GetLegacyRegion / CopyLegacyRegion answer this status when it is an error.
  void FailGetLegacyRegionWith(EFI_STATUS status) { fail_get_with_ = status; }
  void FailCopyLegacyRegionWith(EFI_STATUS status) { fail_copy_with_ = status; }

 private:
  friend struct LegacyBiosServices;
  friend LegacyBios& InstallLegacyBios(Platform&);
  struct Instance {
    EFI_LEGACY_BIOS_PROTOCOL protocol;
    LegacyBios* self;
  };
  struct FreeArea {
    std::uint64_t next;
    std::uint64_t end;
  };
  Instance instance_{};
  EFI_HANDLE handle_ = nullptr;
  FreeArea segment_f_{kSegmentF, kBiosImageBase};
  FreeArea segment_e_{kRegionBase, kSegmentF};
  std::vector<Block> blocks_;
  EFI_STATUS fail_get_with_ = EFI_SUCCESS;
  EFI_STATUS fail_copy_with_ = EFI_SUCCESS;
};

// Installs the protocol on a new handle (protocol notifications run).
LegacyBios& InstallLegacyBios(Platform& platform);

}  // namespace dxesim::standins

// Building the hand-off block list the earlier boot phase passes to DXE, and
// installing it in simulated memory under EFI_HOB_LIST_GUID.
//
// A list is the PHIT first (version, boot mode, memory bounds), then the HOBs
// added, in the order added, then the CPU HOB and the end-of-list HOB. Every
// HOB length is a multiple of 8. For tests of a driver's bounds a list can
// also carry raw bytes, leave out its end, or be given whole as raw bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dxesim/platform.h"
#include "uefi/hob.h"

namespace dxesim {

class HobListBuilder {
 public:
  HobListBuilder();

  HobListBuilder& SetBootMode(EFI_BOOT_MODE mode);
  // The PHIT memory bounds (EfiMemoryTop/Bottom, EfiFreeMemoryTop/Bottom).
  HobListBuilder& SetMemory(EFI_PHYSICAL_ADDRESS top, EFI_PHYSICAL_ADDRESS bottom, EFI_PHYSICAL_ADDRESS free_top,
                            EFI_PHYSICAL_ADDRESS free_bottom);
  // A GUID extension HOB: the name, then the data, zero-padded to 8 bytes.
  // Throws std::length_error when the data does not fit a 16-bit HOB length.
  HobListBuilder& AddGuidHob(const EFI_GUID& name, std::span<const std::uint8_t> data);
  HobListBuilder& AddResourceDescriptor(UINT32 type, UINT32 attributes, EFI_PHYSICAL_ADDRESS start, UINT64 length,
                                        const EFI_GUID& owner = {});
  HobListBuilder& AddMemoryAllocation(EFI_MEMORY_TYPE type, EFI_PHYSICAL_ADDRESS base, UINT64 length,
                                      const EFI_GUID& name = {});
  // The CPU HOB's address widths (default 36-bit memory, 16-bit I/O).
  HobListBuilder& SetCpu(UINT8 memory_space_bits, UINT8 io_space_bits);
  // Bytes put into the list as they are, where the next HOB would go: for a
  // malformed HOB (a bad length, a truncated record).
  HobListBuilder& AddRawBytes(std::span<const std::uint8_t> bytes);
  // Leaves out the end-of-list HOB (a list that runs off its end).
  HobListBuilder& OmitEndOfList();

  // The list as it would be placed at `base` (EfiEndOfHobList is the address
  // of the end-of-list HOB, or of the list's end when it has none).
  std::vector<std::uint8_t> Bytes(std::uint64_t base) const;
  std::vector<std::uint8_t> Bytes() const { return Bytes(0); }

 private:
  EFI_BOOT_MODE boot_mode_ = BOOT_WITH_FULL_CONFIGURATION;
  EFI_PHYSICAL_ADDRESS memory_top_, memory_bottom_, free_top_, free_bottom_;
  UINT8 memory_space_bits_ = 36, io_space_bits_ = 16;
  bool end_of_list_ = true;
  std::vector<std::uint8_t> body_;
};

// Copies the list into EfiBootServicesData pages below 4 GiB owned by
// "platform" and installs it in the configuration table under
// EFI_HOB_LIST_GUID. Returns the list's address, or null when no pages were
// to be had (a fault is recorded).
void* InstallHobList(Platform& platform, const HobListBuilder& builder);
// The same for a list given whole as bytes (no PHIT added, nothing checked).
void* InstallHobBytes(Platform& platform, std::span<const std::uint8_t> bytes);

}  // namespace dxesim

// Small accessors the platform-table builders share: the firmware's service
// tables as the common start step recorded them, and the below-4-GiB rule
// for memory the operating system finds through 32-bit table fields.
#pragma once

#include "support/driver_support.h"

namespace acpi_manager::tables {

inline EFI_BOOT_SERVICES* BootServices() { return support::gDriver.BootServices; }
inline EFI_RUNTIME_SERVICES* RuntimeServices() { return support::gDriver.RuntimeServices; }

inline VOID FreeBootPool(VOID* Buffer) {
  if (Buffer != nullptr) BootServices()->FreePool(Buffer);
}

// Highest address of memory that 32-bit table fields can reach.
inline constexpr EFI_PHYSICAL_ADDRESS kHighest32BitAddress = 0xFFFFFFFF;

inline bool LiesAbove4GiB(const VOID* Buffer) { return (UINTN(Buffer) >> 32) != 0; }

// A block below 4 GiB: pool of the asked type when the pool block lies low
// enough, else one page below 4 GiB in its place.
struct LowBlock {
  VOID* Address;  // null when neither could be had
  bool Page;      // true for the replacement page
};

// Size must fit a page.
inline LowBlock AllocateLowBlock(EFI_MEMORY_TYPE Type, UINTN Size) {
  VOID* block = nullptr;
  if (EFI_ERROR(BootServices()->AllocatePool(Type, Size, &block))) return {nullptr, false};
  if (!LiesAbove4GiB(block)) return {block, false};
  BootServices()->FreePool(block);
  EFI_PHYSICAL_ADDRESS page = kHighest32BitAddress;
  if (EFI_ERROR(BootServices()->AllocatePages(AllocateMaxAddress, Type, 1, &page))) return {nullptr, false};
  return {reinterpret_cast<VOID*>(page), true};
}

inline VOID FreeLowBlock(const LowBlock& Block) {
  if (Block.Address == nullptr) return;
  if (Block.Page) {
    BootServices()->FreePages(EFI_PHYSICAL_ADDRESS(UINTN(Block.Address)), 1);
  } else {
    BootServices()->FreePool(Block.Address);
  }
}

}  // namespace acpi_manager::tables

// Boot-services memory helpers every driver shares: the service tables as
// the common start step recorded them, pool allocation and release, and
// memory below 4 GiB for structures the operating system finds through
// 32-bit fields.
#pragma once

#include "support/driver_support.h"
#include "uefi/system_table.h"

namespace support {

// The firmware's service tables, as CommonDriverStart recorded them.
inline EFI_BOOT_SERVICES* BootServices() { return gDriver.BootServices; }
inline EFI_RUNTIME_SERVICES* RuntimeServices() { return gDriver.RuntimeServices; }

// EfiBootServicesData pool of Size bytes, or null when the pool is exhausted.
VOID* AllocateBootPool(UINTN Size);

// As AllocateBootPool, with the buffer cleared to zero.
VOID* AllocateZeroBootPool(UINTN Size);

// Returns pool to the firmware; a null Buffer is ignored.
inline VOID FreeBootPool(VOID* Buffer) {
  if (Buffer != nullptr) BootServices()->FreePool(Buffer);
}

// Highest address of memory that 32-bit table fields can reach: the limit
// given to AllocatePages(AllocateMaxAddress) for such memory.
inline constexpr EFI_PHYSICAL_ADDRESS kHighest32BitAddress = 0xFFFFFFFF;

inline bool LiesAbove4GiB(const VOID* Buffer) { return (UINTN(Buffer) >> 32) != 0; }

// A block below 4 GiB: pool of the asked type when the pool block lies low
// enough, else one page below 4 GiB in its place.
struct LowBlock {
  VOID* Address;  // null when neither could be had
  bool Page;      // true for the replacement page
};

// Size must fit a page.
LowBlock AllocateLowBlock(EFI_MEMORY_TYPE Type, UINTN Size);

// Releases a block the way AllocateLowBlock got it; an empty block is ignored.
VOID FreeLowBlock(const LowBlock& Block);

}  // namespace support

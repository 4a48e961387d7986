// Boot-services pool allocation.
#pragma once

#include "uefi/system_table.h"

namespace support {

// EfiBootServicesData pool of Size bytes, or null when the pool is exhausted.
VOID* AllocateBootPool(UINTN Size);

// As AllocateBootPool, with the buffer cleared to zero.
VOID* AllocateZeroBootPool(UINTN Size);

}  // namespace support

// Lookups in the hand-off block list recorded by the common start step.
#pragma once

#include "uefi/hob.h"

namespace support {

// The first GUID-extension HOB named Guid, or null (also when the driver
// has no HOB list).
VOID* LocateGuidHob(const EFI_GUID* Guid);

}  // namespace support

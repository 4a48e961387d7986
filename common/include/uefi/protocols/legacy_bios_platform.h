// EFI_LEGACY_BIOS_PLATFORM_PROTOCOL (Intel Platform Innovation Framework,
// Compatibility Support Module specification): the platform's part of the
// CSM. Only its presence is used here, so only its GUID is defined.
#pragma once

#include "uefi/base.h"

inline constexpr EFI_GUID EFI_LEGACY_BIOS_PLATFORM_PROTOCOL_GUID = MakeGuid("783658A3-4172-4421-A299-E009079C0CB4");

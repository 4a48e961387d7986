// SATA_RAID_MARKER_PROTOCOL: installed without an interface on the handle of
// a SATA controller the south bridge found in RAID mode with a device ID it
// gives preferred drivers.
#pragma once

#include "uefi/base.h"

inline constexpr EFI_GUID SATA_RAID_MARKER_PROTOCOL_GUID = MakeGuid("5D206DD3-516A-47DC-A1BC-6DA204AABE08");

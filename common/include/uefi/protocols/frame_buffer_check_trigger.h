// FRAME_BUFFER_CHECK_TRIGGER_PROTOCOL: installed by the graphics support
// when the frame buffer may be checked; only its installation matters, it
// has no members.
#pragma once

#include "uefi/base.h"

inline constexpr EFI_GUID FRAME_BUFFER_CHECK_TRIGGER_PROTOCOL_GUID =
    MakeGuid("EF9A3971-C1A0-4A93-BD40-5AA165F2DC3A");

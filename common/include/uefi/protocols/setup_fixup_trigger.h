// SETUP_FIXUP_TRIGGER_PROTOCOL: a marker whose installation tells the south
// bridge to bring "Setup" options that depend on each other into line. It
// has no interface.
#pragma once

#include "uefi/base.h"

constexpr EFI_GUID SETUP_FIXUP_TRIGGER_PROTOCOL_GUID = MakeGuid("D84BEFF0-159A-4B60-9AB9-AC5C474BD3B1");

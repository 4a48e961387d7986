// Protocols that carry no interface (triggers and markers, such as
// SETUP_FIXUP_TRIGGER_PROTOCOL): only their installation matters.
#pragma once

#include "dxesim/platform.h"

namespace dxesim::standins {

// Installs the protocol with a null interface on a new handle, as the
// platform; notifications registered for it run.
EFI_HANDLE InstallMarkerProtocol(Platform& platform, const EFI_GUID& protocol);

}  // namespace dxesim::standins

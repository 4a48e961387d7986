/*
 * Publishes a GUID with no interface behind it, on a handle of its own.
 */
#include "dxesim/standins/marker_protocol.h"

#include "dxesim/handles.h"

namespace dxesim::standins {

EFI_HANDLE InstallMarkerProtocol(Platform& platform, const EFI_GUID& protocol) {
  EFI_HANDLE handle = nullptr;
  platform.handles().Install(&handle, protocol, nullptr, "platform");
  return handle;
}

}  // namespace dxesim::standins

#include "support/pcd.h"

#include "support/driver_support.h"

namespace support {

PCD_PROTOCOL* gPcdProtocol;

PCD_PROTOCOL* GetPcdProtocol() {
  if (gPcdProtocol != nullptr) return gPcdProtocol;
  VOID* interface = nullptr;
  EFI_STATUS status = gDriver.BootServices->LocateProtocol(&PCD_PROTOCOL_GUID, nullptr, &interface);
  if (!EFI_ERROR(status)) gPcdProtocol = static_cast<PCD_PROTOCOL*>(interface);
  return gPcdProtocol;
}

}  // namespace support

#include "support/status_code.h"

#include "support/driver_support.h"

namespace support {

EFI_STATUS_CODE_PROTOCOL* gStatusCodeProtocol;

EFI_STATUS LocateStatusCodeService() {
  if (gStatusCodeProtocol != nullptr) return EFI_SUCCESS;
  VOID* interface = nullptr;
  EFI_STATUS status = gDriver.BootServices->LocateProtocol(&EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, nullptr, &interface);
  // Only a found interface is kept; after a failure the next call looks again.
  if (!EFI_ERROR(status)) gStatusCodeProtocol = static_cast<EFI_STATUS_CODE_PROTOCOL*>(interface);
  return status;
}

EFI_STATUS ReportProgressCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value) {
  EFI_STATUS status = LocateStatusCodeService();
  if (EFI_ERROR(status)) return status;
  return gStatusCodeProtocol->ReportStatusCode(Type, Value, 0, nullptr, nullptr);
}

}  // namespace support

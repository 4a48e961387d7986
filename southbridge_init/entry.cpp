// Entry point of the south-bridge driver: the common start step, then the
// start-up sequence.
#include "support/driver_support.h"
#include "support/status_code.h"

namespace {

// The start-up sequence. Its progress codes mark the start and the end of
// the early initialisation (up to the setup record); the steps between and
// after them are added in their own files.
EFI_STATUS InitializeSouthbridge(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  support::ReportProgressCode(support::kSouthbridgeStartProgressCode);
  support::ReportProgressCode(support::kSouthbridgeSetupProgressCode);
  return EFI_SUCCESS;
}

}  // namespace

// SouthbridgeEntryPoint.
DXE_DRIVER_ENTRY(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  support::CommonDriverStart(ImageHandle, SystemTable);
  return InitializeSouthbridge(ImageHandle, SystemTable);
}

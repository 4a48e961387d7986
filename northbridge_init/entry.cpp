// Entry point of the north-bridge driver: the common start step, then the
// start sequence.
#include "support/driver_support.h"
#include "support/status_code.h"

namespace {

// The start sequence; its further steps are added in their own files.
EFI_STATUS InitializeNorthbridge(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  support::DriverGlobals& driver = support::gDriver;
  if (driver.SystemTable == nullptr) {
    driver.ImageHandle = ImageHandle;
    driver.SystemTable = SystemTable;
    driver.BootServices = SystemTable->BootServices;
    driver.RuntimeServices = SystemTable->RuntimeServices;
  }
  support::ReportProgressCode(support::kNorthbridgeProgressCode);
  return EFI_SUCCESS;
}

}  // namespace

// NorthbridgeEntryPoint.
DXE_DRIVER_ENTRY(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  support::CommonDriverStart(ImageHandle, SystemTable);
  return InitializeNorthbridge(ImageHandle, SystemTable);
}

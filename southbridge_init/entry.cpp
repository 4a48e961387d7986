// Entry point of the south-bridge driver: the common start step, then the
// start-up sequence.
#include "southbridge.h"
#include "support/driver_support.h"
#include "support/status_code.h"
#include "uefi/protocols/pci_root_bridge_io.h"
#include "uefi/protocols/s3_save_state.h"

namespace southbridge {
namespace {

// The pointers located here go into gSouthbridge, where EndOfDxeNotify later reads RootBridgeIo. A
// failed lookup is only reported and start-up goes on; with RootBridgeIo null that notification
// saves no registers.
EFI_STATUS InitializeSouthbridge(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE*) {
  EFI_BOOT_SERVICES* bs = support::gDriver.BootServices;
  support::ReportProgressCode(support::kSouthbridgeStartProgressCode);
  ConsumeWarmResetMarker();
  ReportIfFailed(bs->LocateProtocol(&EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, nullptr,
                                    reinterpret_cast<VOID**>(&gSouthbridge.RootBridgeIo)));
  ReportIfFailed(bs->LocateProtocol(&EFI_S3_SAVE_STATE_PROTOCOL_GUID, nullptr,
                                    reinterpret_cast<VOID**>(&gSouthbridge.S3SaveState)));
  ProgramLegacyInterruptController(ImageHandle);
  InstallWatchdogTimer();
  PublishSetupPlatformData();
  Program8254Timer();
  BuildStartupSetupRecord();
  support::ReportProgressCode(support::kSouthbridgeSetupProgressCode);
  RegisterAcpiTableNotification();
  RegisterBootPhaseNotifications();
  PublishOptionState();
  InstallHotPlugInit();
  // Success whatever the steps gave: firmware unloads a driver image whose entry point returns an
  // error, and the protocols and notifications set up above point into this image.
  return EFI_SUCCESS;
}

}  // namespace
}  // namespace southbridge

// SouthbridgeEntryPoint.
DXE_DRIVER_ENTRY(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  // Must run first, since InitializeSouthbridge takes its boot services from support::gDriver, not
  // from SystemTable.
  support::CommonDriverStart(ImageHandle, SystemTable);
  return southbridge::InitializeSouthbridge(ImageHandle, SystemTable);
}

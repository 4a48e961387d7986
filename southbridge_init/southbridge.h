// Driver-wide state of southbridge_init and the steps its start-up sequence
// calls, each in a file of its own.
#pragma once

#include "setup_data.h"
#include "uefi/protocols/acpi_table.h"
#include "uefi/protocols/pci_root_bridge_io.h"
#include "uefi/protocols/platform_nvs_area.h"
#include "uefi/protocols/s3_save_state.h"

namespace southbridge {

struct SOUTHBRIDGE_GLOBALS {
  // Located at start; null when the board has none (the steps that need
  // them are skipped).
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* RootBridgeIo;
  EFI_S3_SAVE_STATE_PROTOCOL* S3SaveState;
  // The start-up setup record; null when its allocation failed.
  SB_SETUP_DATA* SetupData;
  // Retained once the ACPI table protocol is found.
  EFI_ACPI_TABLE_PROTOCOL* AcpiTable;
  EFI_EVENT AcpiTableEvent;
  VOID* AcpiTableRegistration;
  // Registration keys of the protocol notifications, for
  // LocateHandle(ByRegisterNotify).
  VOID* PciIoRegistration;
  VOID* DeviceFlagRegistration;
  VOID* SetupFixupRegistration;
  VOID* ControllerPolicyRegistration;
  // Located at most once, by the first NHLT publication that needs it.
  PLATFORM_NVS_AREA_PROTOCOL* PlatformNvsArea;
};
extern SOUTHBRIDGE_GLOBALS gSouthbridge;

// Reports Status as the driver's error code when it is not EFI_SUCCESS
// (warnings included); the caller goes on either way.
VOID ReportIfFailed(EFI_STATUS Status);

// Start-up steps, in the order InitializeSouthbridge runs them.
VOID ConsumeWarmResetMarker();
VOID ProgramLegacyInterruptController(EFI_HANDLE ImageHandle);
VOID InstallWatchdogTimer();
VOID PublishSetupPlatformData();
VOID Program8254Timer();
VOID BuildStartupSetupRecord();
VOID RegisterAcpiTableNotification();
VOID RegisterBootPhaseNotifications();
VOID PublishOptionState();
VOID InstallHotPlugInit();

// The 8-bit sideband code of the PCH: 0 when the register holds none.
UINT8 QueryPchSidebandCode();

// Appends one write of Value (Width wide) to the S3 boot script, when the
// board has the save-state service. Returns its status (EFI_NOT_FOUND
// without the service).
EFI_STATUS RecordBootScriptWrite(UINTN OpCode, EFI_BOOT_SCRIPT_WIDTH Width, UINT64 Address, const VOID* Value);

// Publishes the NHLT's address in the platform NVS area.
VOID PublishNhltAddress();

// Notifications.
VOID EFIAPI AcpiTableProtocolNotify(EFI_EVENT Event, VOID* Context);
VOID EFIAPI PciIoArrivalNotify(EFI_EVENT Event, VOID* Context);
VOID EFIAPI DeviceFlagNotify(EFI_EVENT Event, VOID* Context);
VOID EFIAPI SetupFixupNotify(EFI_EVENT Event, VOID* Context);
VOID EFIAPI ControllerPolicyNotify(EFI_EVENT Event, VOID* Context);
VOID EFIAPI EndOfDxeNotify(EFI_EVENT Event, VOID* Context);
VOID EFIAPI ReadyToBootNotify(EFI_EVENT Event, VOID* Context);
VOID EFIAPI ExitBootServicesNotify(EFI_EVENT Event, VOID* Context);
VOID EFIAPI LegacyBootNotify(EFI_EVENT Event, VOID* Context);

}  // namespace southbridge

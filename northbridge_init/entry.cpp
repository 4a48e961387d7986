// Entry point of the north-bridge driver: the common start step, then the
// start sequence and the notifications it leaves behind.
#include "northbridge.h"
#include "support/driver_support.h"
#include "support/events.h"
#include "support/pool.h"
#include "support/status_code.h"
#include "uefi/protocols/acpi_table.h"
#include "uefi/protocols/frame_buffer_check_trigger.h"
#include "uefi/protocols/nb_data_area.h"

namespace northbridge {

NB_SETUP_DATA* gStartSetupData;
EFI_EVENT gMcfgEvent;

namespace {

// The start-time setup record and the memory ceiling that follows it. The
// record's allocation is the only one of the start; when the pool is
// exhausted there is no record to decide from, so "MemCeil." is left as it
// is for this boot.
VOID BuildStartSetupData() {
  gStartSetupData = static_cast<NB_SETUP_DATA*>(support::AllocateBootPool(kNbSetupDataSize));
  if (gStartSetupData == nullptr) return;
  ReadNorthbridgeSetupData(support::RuntimeServices(), gStartSetupData);
  UpdateMemoryCeiling(gStartSetupData);
}

// A notify-signal event at TPL_CALLBACK on installations of ProtocolGuid,
// or nothing when it cannot be had.
VOID NotifyOnInstall(const EFI_GUID& ProtocolGuid, EFI_EVENT_NOTIFY Function) {
  EFI_EVENT event = nullptr;
  VOID* registration = nullptr;
  support::RegisterProtocolCallback(&ProtocolGuid, Function, &event, &registration);
}

// The MCFG notification, signalled at once so that the table is handed over
// now when the ACPI table protocol is already installed.
VOID ArmMcfgNotification() {
  VOID* registration = nullptr;
  gMcfgEvent = nullptr;
  support::RegisterProtocolCallback(&EFI_ACPI_TABLE_PROTOCOL_GUID, &InstallMcfgTable, &gMcfgEvent, &registration);
  if (gMcfgEvent != nullptr) support::BootServices()->SignalEvent(gMcfgEvent);
}

// The lock requests now when the lock protocol is there, else at its
// installation.
VOID RequestMemoryVariableLocks() {
  VOID* interface = nullptr;
  EFI_STATUS status =
      support::BootServices()->LocateProtocol(&VARIABLE_LOCK_REQUEST_PROTOCOL_GUID, nullptr, &interface);
  if (!EFI_ERROR(status) && interface != nullptr) {
    gVariableLock = static_cast<VARIABLE_LOCK_REQUEST_PROTOCOL*>(interface);
    LockMemoryVariables(nullptr, nullptr);
    return;
  }
  NotifyOnInstall(VARIABLE_LOCK_REQUEST_PROTOCOL_GUID, &LockMemoryVariables);
}

}  // namespace

EFI_STATUS InitializeNorthbridge(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  support::DriverGlobals& driver = support::gDriver;
  if (driver.SystemTable == nullptr) {
    driver.ImageHandle = ImageHandle;
    driver.SystemTable = SystemTable;
    driver.BootServices = SystemTable->BootServices;
    driver.RuntimeServices = SystemTable->RuntimeServices;
  }
  support::ReportProgressCode(support::kNorthbridgeProgressCode);
  BuildStartSetupData();
  NotifyOnInstall(NB_DATA_AREA_PROTOCOL_GUID, &FillNbDataArea);
  CloseLegacySegmentsWithoutCsm();
  ArmMcfgNotification();
  NotifyOnInstall(FRAME_BUFFER_CHECK_TRIGGER_PROTOCOL_GUID, &ClearTallPanelFrameBuffer);
  ImportMemoryInfo();
  PublishNbPlatformData();
  RequestMemoryVariableLocks();
  return EFI_SUCCESS;
}

}  // namespace northbridge

// NorthbridgeEntryPoint.
DXE_DRIVER_ENTRY(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  support::CommonDriverStart(ImageHandle, SystemTable);
  return northbridge::InitializeNorthbridge(ImageHandle, SystemTable);
}

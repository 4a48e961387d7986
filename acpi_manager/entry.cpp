// acpi_manager's entry point and start-up: the built-in tables, the
// ready-to-boot notifications, the static tables of the firmware volume,
// the three ACPI protocols on one handle and the first publication.
#include "acpi_protocols.h"
#include "driver_start.h"
#include "platform_tables/built_in_tables.h"
#include "platform_tables/mp_table.h"
#include "platform_tables/ready_to_boot.h"
#include "root_tables.h"
#include "sdt/sdt_protocol.h"
#include "support/driver_support.h"
#include "support/events.h"
#include "support/pool.h"
#include "support/status_code.h"
#include "uefi/protocols/acpi_sdt.h"

namespace acpi_manager {

namespace {

// A failed start unloads the image: the ready-to-boot events made so far
// must not outlive it.
VOID CloseStartEvents(EFI_BOOT_SERVICES* bs, EFI_EVENT mpTableEvent, EFI_EVENT fixupEvent) {
  if (mpTableEvent != nullptr) bs->CloseEvent(mpTableEvent);
  if (fixupEvent != nullptr) bs->CloseEvent(fixupEvent);
}

}  // namespace

EFI_STATUS InitializeAcpiManager(EFI_HANDLE /*ImageHandle*/, EFI_SYSTEM_TABLE* /*SystemTable*/) {
  EFI_BOOT_SERVICES* bs = support::BootServices();
  support::ReportProgressCode(support::kAcpiManagerProgressCode);

  VOID* running = nullptr;
  if (!EFI_ERROR(bs->LocateProtocol(&EFI_ACPI_SUPPORT_PROTOCOL_GUID, nullptr, &running))) return EFI_ALREADY_STARTED;

  EFI_STATUS status = BuildBuiltInTables();
  if (EFI_ERROR(status)) return status;

  EFI_EVENT mpTableEvent = nullptr;
  if (EFI_ERROR(support::CreateReadyToBootEvent(MpTableReadyToBootNotify, nullptr, &mpTableEvent)))
    mpTableEvent = nullptr;

  VOID* fixupContext = support::AllocateZeroBootPool(sizeof(READY_TO_BOOT_CONTEXT));
  if (fixupContext == nullptr) {
    CloseStartEvents(bs, mpTableEvent, nullptr);
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_EVENT fixupEvent = nullptr;
  status = support::CreateReadyToBootEvent(AcpiReadyToBootNotify, fixupContext, &fixupEvent);
  if (EFI_ERROR(status)) {
    CloseStartEvents(bs, mpTableEvent, nullptr);
    bs->FreePool(fixupContext);
    return status;
  }

  InitializeAcpiProtocolInstances();
  InitializeAcpiSdtProtocolInstance();

  LoadFirmwareVolumeTables();

  EFI_HANDLE handle = nullptr;
  bs->InstallMultipleProtocolInterfaces(&handle, &EFI_ACPI_SUPPORT_PROTOCOL_GUID, &gAcpiSupportProtocol,
                                        &EFI_ACPI_TABLE_PROTOCOL_GUID, &gAcpiTableProtocol,
                                        &EFI_ACPI_SDT_PROTOCOL_GUID, &gAcpiSdtProtocol, nullptr);

  PublishDefaultRootTables();

  EFI_EVENT wsmtEvent = nullptr;
  status = support::CreateReadyToBootEvent(InstallWsmt, nullptr, &wsmtEvent);
  if (EFI_ERROR(status)) {
    // Nothing of the unloaded image may stay reachable: its protocols go
    // with its events.
    bs->UninstallMultipleProtocolInterfaces(handle, &EFI_ACPI_SUPPORT_PROTOCOL_GUID, &gAcpiSupportProtocol,
                                            &EFI_ACPI_TABLE_PROTOCOL_GUID, &gAcpiTableProtocol,
                                            &EFI_ACPI_SDT_PROTOCOL_GUID, &gAcpiSdtProtocol, nullptr);
    CloseStartEvents(bs, mpTableEvent, fixupEvent);
    bs->FreePool(fixupContext);
  }
  return status;
}

EFI_STATUS EFIAPI AcpiManagerEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  // Keeps the image handle, the system table, its service tables and the
  // HOB list for the whole driver.
  support::CommonDriverStart(ImageHandle, SystemTable);
  return InitializeAcpiManager(ImageHandle, SystemTable);
}

}  // namespace acpi_manager

DXE_DRIVER_ENTRY(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  return acpi_manager::AcpiManagerEntryPoint(ImageHandle, SystemTable);
}

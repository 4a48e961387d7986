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

// Context record of the DSDT fixups and final publication at ready-to-boot.
constexpr UINTN kReadyToBootContextSize = 80;
}  // namespace

EFI_STATUS InitializeAcpiManager(EFI_HANDLE /*ImageHandle*/, EFI_SYSTEM_TABLE* /*SystemTable*/) {
  EFI_BOOT_SERVICES* bs = support::BootServices();
  support::ReportProgressCode(support::kAcpiManagerProgressCode);

  VOID* running = nullptr;
  if (!EFI_ERROR(bs->LocateProtocol(&EFI_ACPI_SUPPORT_PROTOCOL_GUID, nullptr, &running))) return EFI_ALREADY_STARTED;

  EFI_STATUS status = BuildBuiltInTables();
  if (EFI_ERROR(status)) return status;

  EFI_EVENT mpTableEvent = nullptr;
  support::CreateReadyToBootEvent(MpTableReadyToBootNotify, nullptr, &mpTableEvent);
  // A start that fails from here on must not leave the MP table's
  // notification behind: the firmware unloads an image whose start failed.
  auto abandonStart = [&](EFI_STATUS Status) {
    if (mpTableEvent != nullptr) bs->CloseEvent(mpTableEvent);
    return Status;
  };

  EFI_EVENT event = nullptr;
  VOID* fixupContext = support::AllocateZeroBootPool(kReadyToBootContextSize);
  if (fixupContext == nullptr) return abandonStart(EFI_OUT_OF_RESOURCES);
  status = support::CreateReadyToBootEvent(AcpiReadyToBootNotify, fixupContext, &event);
  if (EFI_ERROR(status)) {
    bs->FreePool(fixupContext);
    return abandonStart(status);
  }

  InitializeAcpiProtocolInstances();
  InitializeAcpiSdtProtocolInstance();

  LoadFirmwareVolumeTables();

  EFI_HANDLE handle = nullptr;
  bs->InstallMultipleProtocolInterfaces(&handle, &EFI_ACPI_SUPPORT_PROTOCOL_GUID, &gAcpiSupportProtocol,
                                        &EFI_ACPI_TABLE_PROTOCOL_GUID, &gAcpiTableProtocol,
                                        &EFI_ACPI_SDT_PROTOCOL_GUID, &gAcpiSdtProtocol, nullptr);

  PublishRootTables(TRUE, Acpi10TablesOnly ? FALSE : TRUE);

  return support::CreateReadyToBootEvent(InstallWsmt, nullptr, &event);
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

// The ACPI table protocol's arrival: the driver retains the interface,
// installs its SATA table, corrects the root-port addresses in the DSDT and
// closes its notification.
#include "acpi_table_steps.h"
#include "southbridge.h"
#include "support/driver_support.h"

namespace southbridge {

VOID EFIAPI AcpiTableProtocolNotify(EFI_EVENT Event, VOID*) {
  EFI_BOOT_SERVICES* bs = support::gDriver.BootServices;
  EFI_STATUS status =
      bs->LocateProtocol(&EFI_ACPI_TABLE_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID**>(&gSouthbridge.AcpiTable));
  if (EFI_ERROR(status)) return;  // stays armed for the next installation
  InstallSataTable();
  EFI_ACPI_DESCRIPTION_HEADER* dsdt = nullptr;
  if (!EFI_ERROR(FindDsdt(&dsdt))) PatchRootPortAddresses(dsdt);
  bs->CloseEvent(Event);
}

}  // namespace southbridge

// The ACPI table protocol's arrival: the driver retains the interface once
// and closes its notification. The SATA table and the root-port addresses
// that use it are added in their own files.
#include "southbridge.h"
#include "support/driver_support.h"

namespace southbridge {

VOID EFIAPI AcpiTableProtocolNotify(EFI_EVENT Event, VOID*) {
  EFI_BOOT_SERVICES* bs = support::gDriver.BootServices;
  EFI_STATUS status =
      bs->LocateProtocol(&EFI_ACPI_TABLE_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID**>(&gSouthbridge.AcpiTable));
  if (EFI_ERROR(status)) return;  // stays armed for the next installation
  bs->CloseEvent(Event);
}

}  // namespace southbridge

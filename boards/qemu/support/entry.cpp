// The QEMU board's support driver: on a UEFI implementation that is not a PI
// firmware (U-Boot's EFI loader), it installs what the platform's other
// drivers provide to acpi_manager and the chipset drivers: the board's ACPI
// data, the processors, the firmware volume with the static tables, space in
// the legacy BIOS region for the MP table, the PCI root bridge and functions
// of bus 0, and the
// chipset programming the platform's fixed tables rely on. It must start
// before acpi_manager, while the configuration table still holds the tables
// QEMU reported.
#include "acpi_data.h"
#include "chipset.h"
#include "legacy_region.h"
#include "pci_devices.h"
#include "processors.h"
#include "static_tables_volume.h"
#include "support/driver_support.h"

DXE_DRIVER_ENTRY(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  support::CommonDriverStart(ImageHandle, SystemTable);
  qemu_board::ProgramChipset();
  qemu_board::InstallPciDevices(SystemTable->BootServices);
  EFI_HANDLE handle = nullptr;
  return SystemTable->BootServices->InstallMultipleProtocolInterfaces(
      &handle, &BOARD_ACPI_DATA_PROTOCOL_GUID, qemu_board::BoardAcpiData(qemu_board::IoApicId()),
      &PROCESSOR_INFO_PROTOCOL_GUID, qemu_board::ProcessorInfo(SystemTable), &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID,
      qemu_board::StaticTablesVolume(), &EFI_LEGACY_BIOS_PROTOCOL_GUID, qemu_board::LegacyBios(), nullptr);
}

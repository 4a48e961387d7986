// The platform's static ACPI tables: the raw sections of one firmware-volume
// file, each a complete table, added in section order.
#include "acpi_protocols.h"
#include "driver_start.h"
#include "support/firmware_file.h"
#include "support/pool.h"
#include "uefi/protocols/firmware_volume2.h"

namespace acpi_manager {

void LoadFirmwareVolumeTables() {
  EFI_FIRMWARE_VOLUME2_PROTOCOL* volume = support::FindFirmwareFileVolume(ACPI_TABLE_FILE_GUID);
  if (volume == nullptr) return;

  for (UINTN instance = 0;; ++instance) {
    VOID* section = nullptr;
    UINTN size = 0;
    UINT32 authentication = 0;
    if (EFI_ERROR(volume->ReadSection(volume, &ACPI_TABLE_FILE_GUID, EFI_SECTION_RAW, instance, &section, &size,
                                      &authentication)))
      return;
    EFI_STATUS status = EFI_INVALID_PARAMETER;
    if (support::SectionHoldsWholeTable(section, size)) {
      UINTN handle = 0;
      status = SetAcpiTable(&gAcpiSupportProtocol, section, TRUE, kAcpiVersionAllButNone, &handle);
    }
    support::FreeBootPool(section);
    if (status != EFI_SUCCESS) return;
  }
}

}  // namespace acpi_manager

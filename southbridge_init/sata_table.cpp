// The SATA ACPI table: one raw section of a firmware file, chosen by the
// SATA controller's mode. In AHCI and RAID mode the section whose OEM table
// ID is "SataTabl" is installed; otherwise, or when no section has that ID,
// the last section of the file.
#include "acpi_table_steps.h"
#include "southbridge.h"
#include "support/compare.h"
#include "support/firmware_file.h"
#include "support/pci_config.h"
#include "support/pool.h"
#include "uefi/protocols/firmware_volume2.h"

namespace southbridge {
namespace {

constexpr support::PCI_CFG_ADDRESS kSataSubClass = support::PciCfgAddress(0, 23, 0, 0x0A);
static_assert(kSataSubClass == 0xB800A);
constexpr UINT8 kAhciSubClass = 0x06;
constexpr UINT8 kRaidSubClass = 0x04;
constexpr CHAR8 kSataOemTableId[] = {'S', 'a', 't', 'a', 'T', 'a', 'b', 'l'};
static_assert(sizeof(kSataOemTableId) == sizeof(EFI_ACPI_DESCRIPTION_HEADER::OemTableId));

bool IsSataTable(const EFI_ACPI_DESCRIPTION_HEADER* Table) {
  return support::CompareBytes(&Table->OemTableId, kSataOemTableId, sizeof(kSataOemTableId)) == 0;
}

}  // namespace

EFI_STATUS InstallSataTable() {
  const UINT8 subClass = support::PciCfgRead8(kSataSubClass);
  const bool selective = subClass == kAhciSubClass || subClass == kRaidSubClass;
  EFI_FIRMWARE_VOLUME2_PROTOCOL* volume = support::FindFirmwareFileVolume(SATA_TABLE_FILE_GUID);
  if (volume == nullptr) return EFI_NOT_FOUND;

  // Sections that are not installed are released as soon as a later one
  // takes their place.
  EFI_ACPI_DESCRIPTION_HEADER* chosen = nullptr;
  for (UINTN instance = 0;; ++instance) {
    VOID* section = nullptr;
    UINTN size = 0;
    UINT32 authentication = 0;
    if (EFI_ERROR(volume->ReadSection(volume, &SATA_TABLE_FILE_GUID, EFI_SECTION_RAW, instance, &section, &size,
                                      &authentication)))
      break;
    if (!support::SectionHoldsWholeTable(section, size)) {
      support::FreeBootPool(section);
      continue;
    }
    support::FreeBootPool(chosen);
    chosen = static_cast<EFI_ACPI_DESCRIPTION_HEADER*>(section);
    if (selective && IsSataTable(chosen)) break;
  }
  if (chosen == nullptr) return EFI_NOT_FOUND;
  UINTN key = 0;
  EFI_STATUS status = gSouthbridge.AcpiTable->InstallAcpiTable(gSouthbridge.AcpiTable, chosen, chosen->Length, &key);
  support::FreeBootPool(chosen);
  return status;
}

}  // namespace southbridge

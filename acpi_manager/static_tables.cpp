// The platform's static ACPI tables: the raw sections of one firmware-volume
// file, each a complete table, added in section order.
#include "acpi_protocols.h"
#include "driver_start.h"
#include "support/pool.h"
#include "uefi/protocols/firmware_volume2.h"

namespace acpi_manager {

namespace {

// The volume that holds the file, or null. Each volume is asked for the
// file's size, type and attributes only.
EFI_FIRMWARE_VOLUME2_PROTOCOL* FindTableFileVolume() {
  EFI_BOOT_SERVICES* bs = support::BootServices();
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EFI_ERROR(bs->LocateHandleBuffer(ByProtocol, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, nullptr, &count, &handles)))
    return nullptr;

  EFI_FIRMWARE_VOLUME2_PROTOCOL* found = nullptr;
  for (UINTN i = 0; i < count && found == nullptr; ++i) {
    EFI_FIRMWARE_VOLUME2_PROTOCOL* volume = nullptr;
    bs->HandleProtocol(handles[i], &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, reinterpret_cast<VOID**>(&volume));
    if (volume == nullptr) continue;
    UINTN size = 0;
    EFI_FV_FILETYPE type = 0;
    EFI_FV_FILE_ATTRIBUTES attributes = 0;
    UINT32 authentication = 0;
    if (volume->ReadFile(volume, &ACPI_TABLE_FILE_GUID, nullptr, &size, &type, &attributes, &authentication) ==
        EFI_SUCCESS)
      found = volume;
  }
  support::FreeBootPool(handles);
  return found;
}

// A section is one complete table: it must hold a header, and the table's
// Length must lie inside what the section holds.
bool IsWholeTable(const VOID* Section, UINTN Size) {
  if (Section == nullptr || Size < kAcpiDescriptionHeaderLength) return false;
  const UINT32 length = static_cast<const EFI_ACPI_DESCRIPTION_HEADER*>(Section)->Length;
  return length >= kAcpiDescriptionHeaderLength && length <= Size;
}

}  // namespace

void LoadFirmwareVolumeTables() {
  EFI_FIRMWARE_VOLUME2_PROTOCOL* volume = FindTableFileVolume();
  if (volume == nullptr) return;

  for (UINTN instance = 0;; ++instance) {
    VOID* section = nullptr;
    UINTN size = 0;
    UINT32 authentication = 0;
    if (EFI_ERROR(volume->ReadSection(volume, &ACPI_TABLE_FILE_GUID, EFI_SECTION_RAW, instance, &section, &size,
                                      &authentication)))
      return;
    EFI_STATUS status = EFI_INVALID_PARAMETER;
    if (IsWholeTable(section, size)) {
      UINTN handle = 0;
      status = SetAcpiTable(&gAcpiSupportProtocol, section, TRUE, kAcpiVersionAllButNone, &handle);
    }
    support::FreeBootPool(section);
    if (status != EFI_SUCCESS) return;
  }
}

}  // namespace acpi_manager

#include "support/firmware_file.h"

#include "acpi/description_header.h"
#include "support/pool.h"

namespace support {

EFI_FIRMWARE_VOLUME2_PROTOCOL* FindFirmwareFileVolume(const EFI_GUID& Name) {
  EFI_BOOT_SERVICES* bs = BootServices();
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
    if (volume->ReadFile(volume, &Name, nullptr, &size, &type, &attributes, &authentication) == EFI_SUCCESS)
      found = volume;
  }
  FreeBootPool(handles);
  return found;
}

bool SectionHoldsWholeTable(const VOID* Section, UINTN Size) {
  if (Section == nullptr || Size < kAcpiDescriptionHeaderLength) return false;
  const UINT32 length = static_cast<const EFI_ACPI_DESCRIPTION_HEADER*>(Section)->Length;
  return length >= kAcpiDescriptionHeaderLength && length <= Size;
}

}  // namespace support

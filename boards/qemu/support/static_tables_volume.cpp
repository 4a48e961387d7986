/*
 * Presents the board's static tables through the firmware volume interface without any real volume
 * behind it. StaticTablesVolume fills the single shared gVolume and must run before the instance
 * is used. A caller then names the tables file and calls ReadSection with instance 0, 1, 2 and so
 * on, each instance indexing kStaticTables, until EFI_NOT_FOUND ends the list. ReadFile answers
 * size and type queries, while writing and enumeration are refused.
 */
#include "static_tables_volume.h"

#include "board_tables.h"
#include "support/acpi_table_file.h"
#include "support/compare.h"
#include "support/pool.h"

namespace qemu_board {

namespace {

constexpr EFI_FV_FILE_ATTRIBUTES kFileAttributes = 0;
constexpr UINTN kSectionHeaderSize = sizeof(EFI_COMMON_SECTION_HEADER);

EFI_FIRMWARE_VOLUME2_PROTOCOL gVolume;

// A null name matches nothing, so callers get EFI_NOT_FOUND for it rather than a parameter error.
bool IsTablesFile(const EFI_GUID* NameGuid) {
  return NameGuid != nullptr && support::CompareBytes(NameGuid, &ACPI_TABLE_FILE_GUID, sizeof(EFI_GUID)) == 0;
}

// Size of the file: its sections, each behind a common section header and
// padded to four bytes.
UINTN FileSize() {
  UINTN size = 0;
  // Adding 3 and clearing the low two bits rounds up: with a 4-byte header, a 101-byte table makes
  // 105 and counts as 108.
  for (UINTN i = 0; i < kStaticTableCount; ++i) size += (kSectionHeaderSize + kStaticTables[i].Size + 3) & ~UINTN(3);
  return size;
}

EFI_STATUS EFIAPI GetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, EFI_FV_ATTRIBUTES*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, EFI_FV_ATTRIBUTES*) {
  return EFI_UNSUPPORTED;
}

// Only queries (a null Buffer) are answered: the tables are read by section.
EFI_STATUS EFIAPI ReadFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* NameGuid, VOID** Buffer,
                           UINTN* BufferSize, EFI_FV_FILETYPE* FoundType, EFI_FV_FILE_ATTRIBUTES* FileAttributes,
                           UINT32* AuthenticationStatus) {
  if (This != &gVolume || BufferSize == nullptr || FoundType == nullptr || FileAttributes == nullptr ||
      AuthenticationStatus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The name is tested before Buffer, so an unknown file reports EFI_NOT_FOUND even when a buffer
  // is passed.
  if (!IsTablesFile(NameGuid)) return EFI_NOT_FOUND;
  if (Buffer != nullptr) return EFI_UNSUPPORTED;
  *BufferSize = FileSize();
  *FoundType = EFI_FV_FILETYPE_FREEFORM;
  *FileAttributes = kFileAttributes;
  *AuthenticationStatus = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* NameGuid,
                              EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID** Buffer, UINTN* BufferSize,
                              UINT32* AuthenticationStatus) {
  if (This != &gVolume || Buffer == nullptr || BufferSize == nullptr || AuthenticationStatus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!IsTablesFile(NameGuid) || SectionType != EFI_SECTION_RAW || SectionInstance >= kStaticTableCount) {
    return EFI_NOT_FOUND;
  }
  const BoardTable& table = kStaticTables[SectionInstance];
  *AuthenticationStatus = 0;
  UINTN copied = table.Size;
  EFI_STATUS status = EFI_SUCCESS;
  // A null *Buffer asks for an allocation, which passes to the caller on success. Otherwise
  // *BufferSize is read as the capacity of the caller's buffer.
  if (*Buffer == nullptr) {
    *Buffer = support::AllocateBootPool(table.Size);
    if (*Buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  } else if (*BufferSize < table.Size) {
    // A short buffer still gets what fits. With 64 bytes for a 100-byte table, 64 are copied,
    // *BufferSize becomes 100 and the status is a warning, which EFI_ERROR does not catch.
    copied = *BufferSize;
    status = EFI_WARN_BUFFER_TOO_SMALL;
  }
  auto* out = static_cast<UINT8*>(*Buffer);
  for (UINTN i = 0; i < copied; ++i) out[i] = table.Bytes[i];
  *BufferSize = table.Size;
  return status;
}

EFI_STATUS EFIAPI WriteFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, UINT32, EFI_FV_WRITE_POLICY, EFI_FV_WRITE_FILE_DATA*) {
  return EFI_WRITE_PROTECTED;
}
EFI_STATUS EFIAPI GetNextFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, VOID*, EFI_FV_FILETYPE*, EFI_GUID*,
                              EFI_FV_FILE_ATTRIBUTES*, UINTN*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI GetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, const EFI_GUID*, UINTN*, VOID*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, const EFI_GUID*, UINTN, const VOID*) {
  return EFI_UNSUPPORTED;
}

}  // namespace

// Repeated calls store the same values and return the same static object, so the caller must not
// free it.
EFI_FIRMWARE_VOLUME2_PROTOCOL* StaticTablesVolume() {
  gVolume.GetVolumeAttributes = GetVolumeAttributes;
  gVolume.SetVolumeAttributes = SetVolumeAttributes;
  gVolume.ReadFile = ReadFile;
  gVolume.ReadSection = ReadSection;
  gVolume.WriteFile = WriteFile;
  gVolume.GetNextFile = GetNextFile;
  gVolume.KeySize = 0;
  gVolume.ParentHandle = nullptr;
  gVolume.GetInfo = GetInfo;
  gVolume.SetInfo = SetInfo;
  return &gVolume;
}

}  // namespace qemu_board

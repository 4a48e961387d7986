// System description table header (ACPI 6.3, section 5.2.6, table 5-29),
// the four-character table signature, the table checksum rule (section
// 5.2.6: all bytes of the table, Checksum included, sum to zero), and the
// EFI_ACPI_TABLE_VERSION bits of the PI ACPI table interfaces.
#pragma once

#include "uefi/base.h"

// 5.2.6 System Description Table Header
struct __attribute__((packed)) EFI_ACPI_DESCRIPTION_HEADER {
  UINT32 Signature;
  UINT32 Length;
  UINT8 Revision;
  UINT8 Checksum;
  UINT8 OemId[6];
  UINT64 OemTableId;
  UINT32 OemRevision;
  UINT32 CreatorId;
  UINT32 CreatorRevision;
};
static_assert(sizeof(EFI_ACPI_DESCRIPTION_HEADER) == 36);
static_assert(offsetof(EFI_ACPI_DESCRIPTION_HEADER, Length) == 4);
static_assert(offsetof(EFI_ACPI_DESCRIPTION_HEADER, Revision) == 8);
static_assert(offsetof(EFI_ACPI_DESCRIPTION_HEADER, Checksum) == 9);
static_assert(offsetof(EFI_ACPI_DESCRIPTION_HEADER, OemId) == 10);
static_assert(offsetof(EFI_ACPI_DESCRIPTION_HEADER, OemTableId) == 16);
static_assert(offsetof(EFI_ACPI_DESCRIPTION_HEADER, OemRevision) == 24);
static_assert(offsetof(EFI_ACPI_DESCRIPTION_HEADER, CreatorId) == 28);
static_assert(offsetof(EFI_ACPI_DESCRIPTION_HEADER, CreatorRevision) == 32);

constexpr UINT32 kAcpiDescriptionHeaderLength = sizeof(EFI_ACPI_DESCRIPTION_HEADER);
constexpr UINTN kAcpiChecksumOffset = offsetof(EFI_ACPI_DESCRIPTION_HEADER, Checksum);

// A table signature: four ASCII characters read as a little-endian UINT32,
// built at compile time and compared as a value.
struct AcpiSignature {
  UINT32 Value;

  consteval explicit AcpiSignature(const char (&s)[5])
      : Value(UINT32(UINT8(s[0])) | UINT32(UINT8(s[1])) << 8 | UINT32(UINT8(s[2])) << 16 |
              UINT32(UINT8(s[3])) << 24) {}

  static constexpr AcpiSignature FromValue(UINT32 raw) { return AcpiSignature(raw, Raw{}); }
  static constexpr AcpiSignature Of(const EFI_ACPI_DESCRIPTION_HEADER* header) {
    return FromValue(header->Signature);
  }
  constexpr bool operator==(const AcpiSignature& o) const { return Value == o.Value; }
  constexpr bool operator!=(const AcpiSignature& o) const { return Value != o.Value; }

 private:
  struct Raw {};
  constexpr AcpiSignature(UINT32 raw, Raw) : Value(raw) {}
};
static_assert(AcpiSignature("FACP").Value == 0x50434146);

// Every table structure carries its signature as `static constexpr
// AcpiSignature kSignature`; this tells whether a header is that table's.
template <typename Table>
constexpr bool IsTable(const EFI_ACPI_DESCRIPTION_HEADER* header) {
  return AcpiSignature::Of(header) == Table::kSignature;
}

// 5.2.11.1 Differentiated System Description Table and 5.2.11.2 Secondary
// System Description Table: a header, then AML to the table's Length.
struct __attribute__((packed)) EFI_ACPI_DIFFERENTIATED_SYSTEM_DESCRIPTION_TABLE {
  static constexpr AcpiSignature kSignature = AcpiSignature("DSDT");
  EFI_ACPI_DESCRIPTION_HEADER Header;
};
struct __attribute__((packed)) EFI_ACPI_SECONDARY_SYSTEM_DESCRIPTION_TABLE {
  static constexpr AcpiSignature kSignature = AcpiSignature("SSDT");
  EFI_ACPI_DESCRIPTION_HEADER Header;
};
static_assert(sizeof(EFI_ACPI_DIFFERENTIATED_SYSTEM_DESCRIPTION_TABLE) == sizeof(EFI_ACPI_DESCRIPTION_HEADER));
static_assert(sizeof(EFI_ACPI_SECONDARY_SYSTEM_DESCRIPTION_TABLE) == sizeof(EFI_ACPI_DESCRIPTION_HEADER));

// Sum of Length bytes modulo 256; a table is valid when this is 0.
constexpr UINT8 AcpiTableChecksum(const void* buffer, UINTN length) {
  const auto* bytes = static_cast<const UINT8*>(buffer);
  UINT8 sum = 0;
  for (UINTN i = 0; i < length; ++i) sum = UINT8(sum + bytes[i]);
  return sum;
}

// Sets the byte at checksumOffset so that the first length bytes sum to 0.
// The offset must lie inside the length (callers pass fixed layouts).
inline void SetAcpiChecksum(void* buffer, UINTN length, UINTN checksumOffset) {
  auto* bytes = static_cast<UINT8*>(buffer);
  bytes[checksumOffset] = 0;
  bytes[checksumOffset] = UINT8(0x100 - AcpiTableChecksum(buffer, length));
}

// Sets a complete table's Checksum over the table's own Length field.
inline void SetAcpiChecksum(EFI_ACPI_DESCRIPTION_HEADER* table) {
  SetAcpiChecksum(table, table->Length, kAcpiChecksumOffset);
}

inline bool AcpiChecksumValid(const EFI_ACPI_DESCRIPTION_HEADER* table) {
  return AcpiTableChecksum(table, table->Length) == 0;
}

// EFI_ACPI_TABLE_VERSION (PI 1.7, volume 5, ACPI table interfaces): one bit
// per ACPI version a table is meant for.
using EFI_ACPI_TABLE_VERSION = UINT32;
constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_NONE = 1u << 0;
constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_1_0B = 1u << 1;
constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_2_0 = 1u << 2;
constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_3_0 = 1u << 3;
constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_4_0 = 1u << 4;
constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_5_0 = 1u << 5;
constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_6_0 = 1u << 6;

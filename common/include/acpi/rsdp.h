// Root System Description Pointer (ACPI 6.3, section 5.2.5.3, table 5-27)
// and the configuration-table GUIDs under which UEFI firmware announces it
// (UEFI 2.9, section 4.6).
#pragma once

#include "uefi/base.h"

constexpr EFI_GUID EFI_ACPI_TABLE_GUID = MakeGuid("EB9D2D30-2D88-11D3-9A16-0090273FC14D");
constexpr EFI_GUID EFI_ACPI_20_TABLE_GUID = MakeGuid("8868E871-E4F1-11D3-BC22-0080C73C8881");

// Revision 0: ACPI 1.0 (RSDT only); 2: ACPI 2.0 and later (XSDT).
constexpr UINT8 EFI_ACPI_RSDP_REVISION_1_0 = 0;
constexpr UINT8 EFI_ACPI_RSDP_REVISION_2_0 = 2;
// The ACPI 1.0 checksum covers the first 20 bytes, the extended one all 36.
constexpr UINTN EFI_ACPI_RSDP_1_0_LENGTH = 20;

struct __attribute__((packed)) EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER {
  // "RSD PTR " read as a little-endian UINT64 (eight characters, unlike a
  // table's four).
  static constexpr UINT64 kSignature = 0x2052545020445352ULL;
  UINT64 Signature;
  UINT8 Checksum;
  UINT8 OemId[6];
  UINT8 Revision;
  UINT32 RsdtAddress;
  UINT32 Length;
  UINT64 XsdtAddress;
  UINT8 ExtendedChecksum;
  UINT8 Reserved[3];
};
static_assert(sizeof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER) == 36);
static_assert(offsetof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER, Checksum) == 8);
static_assert(offsetof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER, OemId) == 9);
static_assert(offsetof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER, Revision) == 15);
static_assert(offsetof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER, RsdtAddress) == 16);
static_assert(offsetof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER, Length) == 20);
static_assert(offsetof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER, XsdtAddress) == 24);
static_assert(offsetof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER, ExtendedChecksum) == 32);
constexpr UINTN EFI_ACPI_RSDP_CHECKSUM_OFFSET =
    offsetof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER, Checksum);
constexpr UINTN EFI_ACPI_RSDP_EXTENDED_CHECKSUM_OFFSET =
    offsetof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER, ExtendedChecksum);

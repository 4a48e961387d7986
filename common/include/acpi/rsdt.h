// Root System Description Table (ACPI 6.3, section 5.2.7: a header and
// 32-bit table addresses) and Extended System Description Table (section
// 5.2.8: a header and 64-bit table addresses). Both are variable length:
// the entries follow the header directly.
#pragma once

#include "acpi/description_header.h"

constexpr UINT8 EFI_ACPI_RSDT_REVISION = 1;
constexpr UINT8 EFI_ACPI_XSDT_REVISION = 1;
constexpr UINT32 EFI_ACPI_RSDT_ENTRY_SIZE = sizeof(UINT32);
constexpr UINT32 EFI_ACPI_XSDT_ENTRY_SIZE = sizeof(UINT64);

struct __attribute__((packed)) EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_TABLE {
  static constexpr AcpiSignature kSignature = AcpiSignature("RSDT");
  EFI_ACPI_DESCRIPTION_HEADER Header;
  // UINT32 Entry[] follows.
};
static_assert(sizeof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_TABLE) == 36);

struct __attribute__((packed)) EFI_ACPI_EXTENDED_SYSTEM_DESCRIPTION_TABLE {
  static constexpr AcpiSignature kSignature = AcpiSignature("XSDT");
  EFI_ACPI_DESCRIPTION_HEADER Header;
  // UINT64 Entry[] follows (unaligned: the first entry is at offset 36).
};
static_assert(sizeof(EFI_ACPI_EXTENDED_SYSTEM_DESCRIPTION_TABLE) == 36);

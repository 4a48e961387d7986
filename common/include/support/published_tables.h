// Reading the ACPI tables the configuration table announces, as an
// operating system finds them: the RSDP under the ACPI 2.0 GUID (else the
// ACPI 1.0 one), then its XSDT (revision 2 and later, when it has one) or
// its RSDT. Every read is bounded by the Length the tables give.
#pragma once

#include "acpi/description_header.h"
#include "acpi/rsdp.h"
#include "uefi/system_table.h"

namespace support {

struct PublishedRoot {
  const EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER* Rsdp;
  const EFI_ACPI_DESCRIPTION_HEADER* Root;  // XSDT or RSDT; null when neither is usable
  UINTN EntrySize;                          // 8 (XSDT) or 4 (RSDT)
  UINTN EntryCount;
};

// The root the configuration table announces; Rsdp null when there is none.
// With UseRsdt the RSDT even where an XSDT exists (an operating system told
// to read the ACPI 1.0 tree).
PublishedRoot FindPublishedRoot(const EFI_SYSTEM_TABLE* SystemTable, bool UseRsdt = false);

// Entry Index of the root table (null past the last one or for a null
// address).
const EFI_ACPI_DESCRIPTION_HEADER* PublishedTable(const PublishedRoot& Root, UINTN Index);

// The first table of the root with Signature, or null.
const EFI_ACPI_DESCRIPTION_HEADER* FindPublishedTable(const PublishedRoot& Root, AcpiSignature Signature);

}  // namespace support

// Walking the interrupt controller structures of a MADT.
#pragma once

#include "acpi/madt.h"

namespace support {

// Calls Visit(const EFI_ACPI_MADT_STRUCTURE_HEADER*) for each structure of
// Madt in table order, as long as the structures' lengths keep them inside
// the table's Length; stops at the first that does not.
template <typename Visitor>
void ForEachMadtStructure(const EFI_ACPI_DESCRIPTION_HEADER* Madt, Visitor Visit) {
  const UINT8* bytes = reinterpret_cast<const UINT8*>(Madt);
  UINTN offset = sizeof(EFI_ACPI_MULTIPLE_APIC_DESCRIPTION_TABLE_HEADER);
  while (offset + sizeof(EFI_ACPI_MADT_STRUCTURE_HEADER) <= Madt->Length) {
    const auto* header = reinterpret_cast<const EFI_ACPI_MADT_STRUCTURE_HEADER*>(bytes + offset);
    if (header->Length < sizeof(EFI_ACPI_MADT_STRUCTURE_HEADER) || offset + header->Length > Madt->Length) return;
    Visit(header);
    offset += header->Length;
  }
}

}  // namespace support

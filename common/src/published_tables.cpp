#include "support/published_tables.h"

#include "acpi/rsdt.h"
#include "support/config_table.h"

namespace support {

PublishedRoot FindPublishedRoot(const EFI_SYSTEM_TABLE* SystemTable, bool UseRsdt) {
  PublishedRoot root{};
  auto* rsdp = static_cast<const EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER*>(
      FindConfigurationTable(SystemTable, &EFI_ACPI_20_TABLE_GUID));
  if (rsdp == nullptr) {
    rsdp = static_cast<const EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER*>(
        FindConfigurationTable(SystemTable, &EFI_ACPI_TABLE_GUID));
  }
  if (rsdp == nullptr || rsdp->Signature != EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER::kSignature) return root;
  root.Rsdp = rsdp;
  if (!UseRsdt && rsdp->Revision >= EFI_ACPI_RSDP_REVISION_2_0 && rsdp->XsdtAddress != 0) {
    root.Root = reinterpret_cast<const EFI_ACPI_DESCRIPTION_HEADER*>(UINTN(rsdp->XsdtAddress));
    root.EntrySize = EFI_ACPI_XSDT_ENTRY_SIZE;
  } else if (rsdp->RsdtAddress != 0) {
    root.Root = reinterpret_cast<const EFI_ACPI_DESCRIPTION_HEADER*>(UINTN(rsdp->RsdtAddress));
    root.EntrySize = EFI_ACPI_RSDT_ENTRY_SIZE;
  }
  if (root.Root != nullptr && root.Root->Length >= kAcpiDescriptionHeaderLength) {
    root.EntryCount = (root.Root->Length - kAcpiDescriptionHeaderLength) / root.EntrySize;
  }
  return root;
}

const EFI_ACPI_DESCRIPTION_HEADER* PublishedTable(const PublishedRoot& Root, UINTN Index) {
  if (Root.Root == nullptr || Index >= Root.EntryCount) return nullptr;
  const UINT8* entry = reinterpret_cast<const UINT8*>(Root.Root) + kAcpiDescriptionHeaderLength + Index * Root.EntrySize;
  UINT64 address = 0;  // entries are little endian and need not be aligned
  for (UINTN byte = 0; byte < Root.EntrySize; ++byte) address |= UINT64(entry[byte]) << (8 * byte);
  return reinterpret_cast<const EFI_ACPI_DESCRIPTION_HEADER*>(UINTN(address));
}

const EFI_ACPI_DESCRIPTION_HEADER* FindPublishedTable(const PublishedRoot& Root, AcpiSignature Signature) {
  for (UINTN i = 0; i < Root.EntryCount; ++i) {
    const EFI_ACPI_DESCRIPTION_HEADER* table = PublishedTable(Root, i);
    if (table != nullptr && AcpiSignature::Of(table) == Signature) return table;
  }
  return nullptr;
}

}  // namespace support

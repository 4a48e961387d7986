#include "published_report.h"

#include "acpi/fadt.h"
#include "acpi/madt.h"
#include "console.h"
#include "support/madt_structures.h"
#include "support/published_tables.h"

namespace qemu_loader {

namespace {

constexpr UINTN kAddressDigits = 16;
constexpr UINTN kLengthDigits = 6;
constexpr UINTN kSignatureLength = 4;
constexpr UINTN kOemIdLength = 6;
constexpr UINTN kRsdpSignatureLength = 4;  // "RSD " is how the kernel names it
constexpr UINT32 kFacsLength = 64;

void PrintTable(const UINT8* Signature, UINT64 Address, UINT32 Length, const UINT8* OemId) {
  Print("table ");
  PrintChars(Signature, kSignatureLength);
  Print(" ");
  PrintHex(Address, kAddressDigits);
  Print(" ");
  PrintHex(Length, kLengthDigits);
  if (OemId != nullptr) {
    Print(" ");
    PrintChars(OemId, kOemIdLength);
  }
  EndLine();
}

void PrintTable(const EFI_ACPI_DESCRIPTION_HEADER* Table) {
  PrintTable(reinterpret_cast<const UINT8*>(&Table->Signature), UINT64(UINTN(Table)), Table->Length, Table->OemId);
}

// The DSDT and FACS of the FADT, by their extended addresses where the FADT
// has them, as an operating system prefers them.
void ReportFadtTables(const EFI_ACPI_DESCRIPTION_HEADER* Fadt) {
  const auto* fadt = reinterpret_cast<const EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE*>(Fadt);
  UINT64 dsdt = fadt->DSDT;
  UINT64 facs = fadt->FIRMWARE_CTRL;
  if (Fadt->Length >= offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, X_DSDT) + sizeof(UINT64)) {
    if (fadt->X_DSDT != 0) dsdt = fadt->X_DSDT;
    if (fadt->X_FIRMWARE_CTRL != 0) facs = fadt->X_FIRMWARE_CTRL;
  }
  if (dsdt != 0) PrintTable(reinterpret_cast<const EFI_ACPI_DESCRIPTION_HEADER*>(UINTN(dsdt)));
  if (facs != 0) {
    const UINT8* table = reinterpret_cast<const UINT8*>(UINTN(facs));
    const UINT32 length = *reinterpret_cast<const UINT32*>(table + kSignatureLength);
    PrintTable(table, facs, length != 0 ? length : kFacsLength, nullptr);
  }
}

UINTN EnabledProcessors(const EFI_ACPI_DESCRIPTION_HEADER* Madt) {
  UINTN count = 0;
  support::ForEachMadtStructure(Madt, [&count](const EFI_ACPI_MADT_STRUCTURE_HEADER* header) {
    if (header->Type == EFI_ACPI_MADT_PROCESSOR_LOCAL_APIC &&
        header->Length >= sizeof(EFI_ACPI_PROCESSOR_LOCAL_APIC_STRUCTURE)) {
      const auto* apic = reinterpret_cast<const EFI_ACPI_PROCESSOR_LOCAL_APIC_STRUCTURE*>(header);
      if ((apic->Flags & EFI_ACPI_MADT_LOCAL_APIC_ENABLED) != 0) ++count;
    } else if (header->Type == EFI_ACPI_MADT_PROCESSOR_LOCAL_X2APIC &&
               header->Length >= sizeof(EFI_ACPI_PROCESSOR_LOCAL_X2APIC_STRUCTURE)) {
      const auto* x2apic = reinterpret_cast<const EFI_ACPI_PROCESSOR_LOCAL_X2APIC_STRUCTURE*>(header);
      if ((x2apic->Flags & EFI_ACPI_MADT_LOCAL_APIC_ENABLED) != 0) ++count;
    }
  });
  return count;
}

}  // namespace

void ReportPublishedTables(const EFI_SYSTEM_TABLE* SystemTable) {
  const support::PublishedRoot root = support::FindPublishedRoot(SystemTable);
  if (root.Rsdp == nullptr || root.Root == nullptr) {
    Say("no-acpi");
    return;
  }
  const UINT32 rsdp_length =
      root.Rsdp->Revision >= EFI_ACPI_RSDP_REVISION_2_0 ? root.Rsdp->Length : UINT32(EFI_ACPI_RSDP_1_0_LENGTH);
  PrintTable(reinterpret_cast<const UINT8*>("RSD "), UINT64(UINTN(root.Rsdp)), rsdp_length, root.Rsdp->OemId);
  static_assert(kRsdpSignatureLength == kSignatureLength);
  PrintTable(root.Root);
  if (root.EntrySize == sizeof(UINT64) && root.Rsdp->RsdtAddress != 0) {
    const auto* rsdt = reinterpret_cast<const EFI_ACPI_DESCRIPTION_HEADER*>(UINTN(root.Rsdp->RsdtAddress));
    Print("rsdt ");
    PrintHex(UINT64(UINTN(rsdt)), kAddressDigits);
    Print(" ");
    PrintHex(rsdt->Length, kLengthDigits);
    EndLine();
  }
  for (UINTN i = 0; i < root.EntryCount; ++i) {
    const EFI_ACPI_DESCRIPTION_HEADER* table = support::PublishedTable(root, i);
    if (table == nullptr) continue;
    PrintTable(table);
    if (AcpiSignature::Of(table) == kAcpiSignatureFacp) ReportFadtTables(table);
  }
  if (const EFI_ACPI_DESCRIPTION_HEADER* madt = support::FindPublishedTable(root, kAcpiSignatureMadt)) {
    Print("madt-processors ");
    PrintDecimal(EnabledProcessors(madt));
    EndLine();
  }
}

}  // namespace qemu_loader

/*
 * Prints what the firmware published as lines of text, first the MP table and then the ACPI
 * tables. ReportPublishedTables finds the root tables and hands each tree to ReportTree, which
 * sends every table through PrintTable and follows a FADT on to the tables it points to. The code
 * keeps no state and only reads the tables. Addresses found in them are used directly as pointers,
 * so it relies on memory being identity mapped.
 */
#include "published_report.h"

#include "acpi/fadt.h"
#include "acpi/madt.h"
#include "console.h"
#include "mps/mp_table.h"
#include "support/config_table.h"
#include "support/madt_structures.h"
#include "support/published_tables.h"

namespace qemu_loader {

namespace {

constexpr UINTN kAddressDigits = 16;
constexpr UINTN kLengthDigits = 6;
// Also the offset of the FACS length field, which directly follows the signature.
constexpr UINTN kSignatureLength = 4;
constexpr UINTN kOemIdLength = 6;
constexpr UINTN kRsdpSignatureLength = 4;  // "RSD " is how the kernel names it
// Printed for a FACS whose own length field reads 0.
constexpr UINT32 kFacsLength = 64;

// Kind: "table" for the tree the kernel reads by default, "rsdt-table" for
// the ACPI 1.0 tree.
void PrintTable(const char* Kind, const UINT8* Signature, UINT64 Address, UINT32 Length, const UINT8* OemId) {
  Print(Kind);
  Print(" ");
  PrintChars(Signature, kSignatureLength);
  Print(" ");
  PrintHex(Address, kAddressDigits);
  Print(" ");
  PrintHex(Length, kLengthDigits);
  // A FACS has no OEM ID, so its line ends after the length.
  if (OemId != nullptr) {
    Print(" ");
    PrintChars(OemId, kOemIdLength);
  }
  EndLine();
}

void PrintTable(const char* Kind, const EFI_ACPI_DESCRIPTION_HEADER* Table) {
  PrintTable(Kind, reinterpret_cast<const UINT8*>(&Table->Signature), UINT64(UINTN(Table)), Table->Length, Table->OemId);
}

// The DSDT and FACS of the FADT, by their extended addresses where the FADT
// has them, as an operating system prefers them.
void ReportFadtTables(const char* Kind, const EFI_ACPI_DESCRIPTION_HEADER* Fadt) {
  const auto* fadt = reinterpret_cast<const EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE*>(Fadt);
  UINT64 dsdt = fadt->DSDT;
  UINT64 facs = fadt->FIRMWARE_CTRL;
  // X_DSDT lies behind X_FIRMWARE_CTRL, so a table long enough for the first holds both. A
  // 116-byte ACPI 1.0 FADT ends before them and keeps the 32-bit addresses.
  if (Fadt->Length >= offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, X_DSDT) + sizeof(UINT64)) {
    // An extended address of 0 means not given, and the 32-bit one stays in force.
    if (fadt->X_DSDT != 0) dsdt = fadt->X_DSDT;
    if (fadt->X_FIRMWARE_CTRL != 0) facs = fadt->X_FIRMWARE_CTRL;
  }
  if (dsdt != 0) PrintTable(Kind, reinterpret_cast<const EFI_ACPI_DESCRIPTION_HEADER*>(UINTN(dsdt)));
  if (facs != 0) {
    const UINT8* table = reinterpret_cast<const UINT8*>(UINTN(facs));
    // The FACS lacks the common description header, so its length is read by hand and the header
    // overload of PrintTable cannot be used.
    const UINT32 length = *reinterpret_cast<const UINT32*>(table + kSignatureLength);
    PrintTable(Kind, table, facs, length != 0 ? length : kFacsLength, nullptr);
  }
}

UINTN EnabledProcessors(const EFI_ACPI_DESCRIPTION_HEADER* Madt) {
  UINTN count = 0;
  support::ForEachMadtStructure(Madt, [&count](const EFI_ACPI_MADT_STRUCTURE_HEADER* header) {
    // The length is tested before the cast, so an entry too short for its type is skipped instead
    // of being read past its end.
    if (header->Type == EFI_ACPI_MADT_PROCESSOR_LOCAL_APIC &&
        header->Length >= sizeof(EFI_ACPI_PROCESSOR_LOCAL_APIC_STRUCTURE)) {
      const auto* apic = reinterpret_cast<const EFI_ACPI_PROCESSOR_LOCAL_APIC_STRUCTURE*>(header);
      // A processor that is listed but not enabled is left out of the count.
      if ((apic->Flags & EFI_ACPI_MADT_LOCAL_APIC_ENABLED) != 0) ++count;
    } else if (header->Type == EFI_ACPI_MADT_PROCESSOR_LOCAL_X2APIC &&
               header->Length >= sizeof(EFI_ACPI_PROCESSOR_LOCAL_X2APIC_STRUCTURE)) {
      const auto* x2apic = reinterpret_cast<const EFI_ACPI_PROCESSOR_LOCAL_X2APIC_STRUCTURE*>(header);
      if ((x2apic->Flags & EFI_ACPI_MADT_LOCAL_APIC_ENABLED) != 0) ++count;
    }
  });
  return count;
}

// Where an operating system scanning for the MP floating pointer looks in
// the BIOS region (the 0xF0000 segment).
constexpr UINTN kBiosSegmentStart = 0xF0000;
constexpr UINTN kBiosSegmentEnd = 0x100000;

struct MpCounts {
  UINTN Processors = 0;
  UINTN Buses = 0;
  UINTN IoApics = 0;
};

// The base entries of the table, bounded by its base length.
MpCounts CountMpEntries(const MP_CONFIGURATION_TABLE_HEADER* Table) {
  MpCounts counts;
  const UINT8* bytes = reinterpret_cast<const UINT8*>(Table);
  UINTN offset = sizeof(MP_CONFIGURATION_TABLE_HEADER);
  // Both limits hold: the walk ends at the entry count or at the table length, whichever comes
  // first.
  for (UINTN i = 0; i < Table->EntryCount && offset < Table->BaseTableLength; ++i) {
    const UINT8 type = bytes[offset];
    // Only processor entries have a length of their own; every other type, known or not, is
    // stepped over with the common one. With a 44-byte header, a processor entry of 20 bytes and a
    // bus entry of 8, the offsets run 44, 64, 72.
    const UINTN length = type == MP_ENTRY_PROCESSOR ? MP_PROCESSOR_ENTRY_LENGTH : MP_BASE_ENTRY_LENGTH;
    // An entry that would cross the end of the table is not counted and ends the walk.
    if (offset + length > Table->BaseTableLength) break;
    if (type == MP_ENTRY_PROCESSOR) {
      // The comparison yields 0 or 1, so a disabled processor adds nothing.
      counts.Processors += (reinterpret_cast<const MP_PROCESSOR_ENTRY*>(bytes + offset)->CpuFlags & MP_CPU_FLAG_ENABLED) != 0;
    } else if (type == MP_ENTRY_BUS) {
      ++counts.Buses;
    } else if (type == MP_ENTRY_IO_APIC) {
      counts.IoApics += (reinterpret_cast<const MP_IO_APIC_ENTRY*>(bytes + offset)->IoApicFlags & MP_IO_APIC_ENABLED) != 0;
    }
    offset += length;
  }
  return counts;
}

// The first floating pointer of the BIOS segment, as a scan finds it (0 when
// there is none).
UINTN FindMpFloatingPointer() {
  // The end test keeps the whole structure inside the segment: with 16 bytes and 16-byte steps the
  // last place tried is 0xFFFF0.
  for (UINTN at = kBiosSegmentStart; at + sizeof(MP_FLOATING_POINTER) <= kBiosSegmentEnd;
       at += MP_FLOATING_POINTER_ALIGNMENT) {
    if (reinterpret_cast<const volatile MP_FLOATING_POINTER*>(at)->Signature == MP_FLOATING_POINTER_SIGNATURE) return at;
  }
  return 0;
}

void ReportMpTable(const EFI_SYSTEM_TABLE* SystemTable) {
  const auto* table =
      static_cast<const MP_CONFIGURATION_TABLE_HEADER*>(support::FindConfigurationTable(SystemTable, &MPS_TABLE_GUID));
  // The signature is checked before any length or count of the table is used.
  if (table == nullptr || table->Signature != MP_CONFIGURATION_TABLE_SIGNATURE) {
    Say("no-mp-table");
    return;
  }
  const MpCounts counts = CountMpEntries(table);
  Print("mp-table ");
  PrintHex(UINT64(UINTN(table)), kAddressDigits);
  Print(" ");
  PrintHex(table->BaseTableLength, kLengthDigits);
  Print(" processors ");
  PrintDecimal(counts.Processors);
  Print(" buses ");
  PrintDecimal(counts.Buses);
  Print(" io-apics ");
  PrintDecimal(counts.IoApics);
  EndLine();
  // Reached only with a valid MP table. The scan is independent of the configuration table, so the
  // two lines can be compared; when it finds nothing, this line is left out.
  if (const UINTN pointer = FindMpFloatingPointer()) {
    Print("mp-floating-pointer ");
    PrintHex(pointer, kAddressDigits);
    Print(" ");
    PrintHex(reinterpret_cast<const volatile MP_FLOATING_POINTER*>(pointer)->PhysicalAddressPointer, kAddressDigits);
    EndLine();
  }
}

}  // namespace

// The RSDP, the root table and every table it lists (with the DSDT and FACS
// of each FADT), as an operating system walking that tree lists them.
void ReportTree(const char* Kind, const support::PublishedRoot& Root) {
  // The Length field exists only from revision 2 on; an ACPI 1.0 RSDP is reported with its fixed
  // length.
  const UINT32 rsdp_length =
      Root.Rsdp->Revision >= EFI_ACPI_RSDP_REVISION_2_0 ? Root.Rsdp->Length : UINT32(EFI_ACPI_RSDP_1_0_LENGTH);
  // PrintTable takes kSignatureLength characters from the literal below, so the two lengths must
  // agree.
  static_assert(kRsdpSignatureLength == kSignatureLength);
  PrintTable(Kind, reinterpret_cast<const UINT8*>("RSD "), UINT64(UINTN(Root.Rsdp)), rsdp_length, Root.Rsdp->OemId);
  PrintTable(Kind, Root.Root);
  for (UINTN i = 0; i < Root.EntryCount; ++i) {
    const EFI_ACPI_DESCRIPTION_HEADER* table = support::PublishedTable(Root, i);
    if (table == nullptr) continue;
    PrintTable(Kind, table);
    // The DSDT and FACS are not entries of the root table and are reached only through the FADT.
    if (IsTable<EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE>(table)) ReportFadtTables(Kind, table);
  }
}

void ReportPublishedTables(const EFI_SYSTEM_TABLE* SystemTable) {
  ReportMpTable(SystemTable);
  const support::PublishedRoot root = support::FindPublishedRoot(SystemTable);
  // ReportTree dereferences both pointers, so either one missing ends the ACPI part.
  if (root.Rsdp == nullptr || root.Root == nullptr) {
    Say("no-acpi");
    return;
  }
  ReportTree("table", root);
  const support::PublishedRoot rsdt = support::FindPublishedRoot(SystemTable, true);
  // When both lookups arrive at the same root table, the tree is not printed a second time.
  if (rsdt.Root != nullptr && rsdt.Root != root.Root) ReportTree("rsdt-table", rsdt);
  const EFI_ACPI_DESCRIPTION_HEADER* madt =
      support::FindPublishedTable(root, EFI_ACPI_MULTIPLE_APIC_DESCRIPTION_TABLE_HEADER::kSignature);
  if (madt != nullptr) {
    Print("madt-processors ");
    PrintDecimal(EnabledProcessors(madt));
    EndLine();
  }
}

}  // namespace qemu_loader

/*
 * Builds a static table of processor records from the published MADT and serves it through
 * PROCESSOR_INFO_PROTOCOL. ProcessorInfo empties the table, lets ReadMadt fill it and, if nothing
 * was added, enters the running processor alone. Callers of GetProcessorInfoTable get a pointer to
 * the table itself, not a copy.
 */
#include "processors.h"

#include "acpi/madt.h"
#include "hw/seam.h"
#include "support/madt_structures.h"
#include "support/published_tables.h"

namespace qemu_board {

namespace {

constexpr UINTN kMaxProcessors = 64;
constexpr UINT32 kProcessorInfoRevision = PROCESSOR_INFO_PROTOCOL_MIN_REVISION;

constexpr UINT32 kCpuidVersionLeaf = 1;
// CPUID leaf 1 returns the initial APIC ID in EBX bits 31:24.
constexpr UINT32 kInitialApicIdShift = 24;
constexpr UINT64 kLocalApicVersionRegister = 0xFEE00030;
constexpr UINT8 kLocalApicVersionMask = 0xFF;
// The NMI input when the MADT names none: LINT1, conforming.
constexpr UINT8 kDefaultNmiLint = 1;

PROCESSOR_INFO_RECORD gRecords[kMaxProcessors];
UINT32 gRecordCount;
PROCESSOR_INFO_PROTOCOL gProcessorInfo;

EFI_STATUS EFIAPI GetProcessorInfoTable(PROCESSOR_INFO_PROTOCOL* This, PROCESSOR_INFO_RECORD** Table, UINT32* Count) {
  if (This != &gProcessorInfo || Table == nullptr || Count == nullptr) return EFI_INVALID_PARAMETER;
  *Table = gRecords;
  *Count = gRecordCount;
  return EFI_SUCCESS;
}

// Appends one record; false when the table is full.
bool AddProcessor(UINT32 ApicId, UINT32 Uid, bool Enabled) {
  // Processors beyond the limit are dropped, and the records already made stay valid.
  if (gRecordCount == kMaxProcessors) return false;
  // CPUID and the local APIC register describe the processor running this code, so signature,
  // features and APIC version are the same in every record.
  const hw::CpuidResult version = hw::Cpuid(kCpuidVersionLeaf, 0);
  PROCESSOR_INFO_RECORD& record = gRecords[gRecordCount++];
  record.Enabled = Enabled ? PROCESSOR_INFO_ENABLED_BIT : 0;
  // The record whose APIC ID is that of the running processor is the boot processor: EBX
  // 0x02100800 gives ID 2.
  record.BootProcessor = ApicId == (version.Ebx >> kInitialApicIdShift) ? PROCESSOR_INFO_BOOT_PROCESSOR_BIT : 0;
  record.ApicId = ApicId;
  record.ApicVersion = UINT8(hw::MmioRead32(kLocalApicVersionRegister) & kLocalApicVersionMask);
  record.CpuSignature = version.Eax;
  record.FeatureFlags = version.Edx;
  record.AcpiProcessorUid = Uid;
  // Stays in force unless an NMI structure of the MADT replaces it.
  record.NmiLint = kDefaultNmiLint;
  return true;
}

// The processors of a MADT, in its order; the NMI input of its Local APIC
// NMI structures (for all processors or for one) goes into their records.
void ReadMadt(const EFI_ACPI_DESCRIPTION_HEADER* Madt) {
  support::ForEachMadtStructure(Madt, [](const EFI_ACPI_MADT_STRUCTURE_HEADER* header) {
    if (header->Type == EFI_ACPI_MADT_PROCESSOR_LOCAL_APIC &&
        header->Length >= sizeof(EFI_ACPI_PROCESSOR_LOCAL_APIC_STRUCTURE)) {
      const auto* apic = reinterpret_cast<const EFI_ACPI_PROCESSOR_LOCAL_APIC_STRUCTURE*>(header);
      AddProcessor(apic->ApicId, apic->AcpiProcessorId, (apic->Flags & EFI_ACPI_MADT_LOCAL_APIC_ENABLED) != 0);
    } else if (header->Type == EFI_ACPI_MADT_PROCESSOR_LOCAL_X2APIC &&
               header->Length >= sizeof(EFI_ACPI_PROCESSOR_LOCAL_X2APIC_STRUCTURE)) {
      const auto* x2apic = reinterpret_cast<const EFI_ACPI_PROCESSOR_LOCAL_X2APIC_STRUCTURE*>(header);
      // The record just added is the last one. With a full table nothing was added, and the last
      // record belongs to another processor, so it must not be marked.
      if (AddProcessor(x2apic->X2ApicId, x2apic->AcpiProcessorUid,
                       (x2apic->Flags & EFI_ACPI_MADT_LOCAL_APIC_ENABLED) != 0)) {
        gRecords[gRecordCount - 1].X2ApicMode = PROCESSOR_INFO_X2APIC_MODE;
      }
    }
  });
  // A second pass, because an NMI structure can stand before the processors it applies to; by now
  // all the records exist.
  support::ForEachMadtStructure(Madt, [](const EFI_ACPI_MADT_STRUCTURE_HEADER* header) {
    if (header->Type != EFI_ACPI_MADT_LOCAL_APIC_NMI || header->Length < sizeof(EFI_ACPI_LOCAL_APIC_NMI_STRUCTURE)) return;
    const auto* nmi = reinterpret_cast<const EFI_ACPI_LOCAL_APIC_NMI_STRUCTURE*>(header);
    for (UINT32 i = 0; i < gRecordCount; ++i) {
      if (nmi->AcpiProcessorId == EFI_ACPI_MADT_ALL_PROCESSORS ||
          UINT8(gRecords[i].AcpiProcessorUid) == nmi->AcpiProcessorId) {
        // Structures are applied in table order, so a later match overwrites an earlier one.
        gRecords[i].NmiFlags = nmi->Flags;
        gRecords[i].NmiLint = nmi->LocalApicLint;
      }
    }
  });
}

}  // namespace

PROCESSOR_INFO_PROTOCOL* ProcessorInfo(const EFI_SYSTEM_TABLE* SystemTable) {
  // Starting from zero keeps a repeated call from appending the same processors again.
  gRecordCount = 0;
  const support::PublishedRoot root = support::FindPublishedRoot(SystemTable);
  const EFI_ACPI_DESCRIPTION_HEADER* madt = support::FindPublishedTable(root, EFI_ACPI_MULTIPLE_APIC_DESCRIPTION_TABLE_HEADER::kSignature);
  if (madt != nullptr && madt->Length >= sizeof(EFI_ACPI_MULTIPLE_APIC_DESCRIPTION_TABLE_HEADER)) ReadMadt(madt);
  // Covers a missing MADT as well as one without usable processor entries. The running processor
  // is entered as enabled, with UID 0.
  if (gRecordCount == 0) {
    AddProcessor(hw::Cpuid(kCpuidVersionLeaf, 0).Ebx >> kInitialApicIdShift, 0, true);
  }
  gProcessorInfo.Revision = kProcessorInfoRevision;
  gProcessorInfo.GetProcessorInfoTable = GetProcessorInfoTable;
  return &gProcessorInfo;
}

}  // namespace qemu_board

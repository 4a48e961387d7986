// Processor entries for the MADT and the MP table, from the processor
// information protocol or from the processor information HOB.
#include "platform_tables/processor_entries.h"

#include "acpi/madt.h"
#include "mps/mp_table.h"
#include "support/hob_lookup.h"
#include "support/pool.h"
#include "uefi/hob.h"
#include "uefi/protocols/processor_info.h"

namespace acpi_manager {
namespace {

using support::BootServices;

// Turns processor data into packed binary entries for two firmware tables, reading either a
// protocol's records or a HOB left by an earlier boot phase. The sources are found lazily and kept
// in these three pointers, so later calls skip the lookup. Each public function first validates
// its source, then computes the exact output size, gets one buffer and fills it through a moving
// cursor. Sizing and filling must therefore agree on which records count and which structure each
// one gets. For the MP table the protocol comes first and the HOB is the fallback, while the two
// MADT functions leave that choice to their caller.
PROCESSOR_INFO_PROTOCOL* gProcessorInfo;
PROCESSOR_PACKAGE_PROTOCOL* gProcessorPackage;
const EFI_HOB_GUID_TYPE* gProcessorInfoHob;

// --- Sources ---------------------------------------------------------------------

EFI_STATUS LocateCached(const EFI_GUID& Guid, VOID** Cache) {
  // Only a successful lookup is remembered. After a failure the cache stays null, so the next call
  // searches again and can find a protocol installed in the meantime.
  if (*Cache != nullptr) return EFI_SUCCESS;
  VOID* interface = nullptr;
  EFI_STATUS status = BootServices()->LocateProtocol(&Guid, nullptr, &interface);
  if (!EFI_ERROR(status)) *Cache = interface;
  return status;
}

// The protocol's records, when the protocol exists with a usable revision.
EFI_STATUS ProcessorInfoRecords(PROCESSOR_INFO_RECORD** Records, UINT32* Count) {
  EFI_STATUS status = LocateCached(PROCESSOR_INFO_PROTOCOL_GUID, reinterpret_cast<VOID**>(&gProcessorInfo));
  if (EFI_ERROR(status)) return status;
  // The pointer is cached before its revision is judged, so this test has to run on every call and
  // not just after the first lookup.
  if (gProcessorInfo->Revision < PROCESSOR_INFO_PROTOCOL_MIN_REVISION) return EFI_UNSUPPORTED;
  *Records = nullptr;
  *Count = 0;
  status = gProcessorInfo->GetProcessorInfoTable(gProcessorInfo, Records, Count);
  if (EFI_ERROR(status)) return status;
  // A count of zero with null records is a valid empty answer, because the callers' loops then
  // never touch the pointer. A nonzero count without records would be dereferenced, so it becomes
  // an error here.
  if (*Count != 0 && *Records == nullptr) return EFI_NOT_FOUND;
  return EFI_SUCCESS;
}

// The HOB's data, checked against the HOB's own length: the head and every
// record it reports must lie inside the HOB.
struct HobProcessors {
  const PROCESSOR_INFO_HOB_DATA* Head;
  const PROCESSOR_INFO_HOB_RECORD* Records;
  UINTN DataLength;  // bytes of HOB data behind the GUID HOB header
};

// Fills Hob only after the length is known to cover the head. The caller may use the records only
// on EFI_SUCCESS, since the record count is checked last, when Hob is already filled.
EFI_STATUS ProcessorInfoHob(HobProcessors* Hob) {
  if (gProcessorInfoHob == nullptr)
    gProcessorInfoHob = static_cast<const EFI_HOB_GUID_TYPE*>(support::LocateGuidHob(&PROCESSOR_INFO_HOB_GUID));
  if (gProcessorInfoHob == nullptr) return EFI_NOT_FOUND;

  const UINTN hobLength = gProcessorInfoHob->Header.HobLength;
  // The subtraction is unsigned: a HOB shorter than its own header would wrap to a huge length and
  // pass the checks below, so it counts as having no data.
  const UINTN dataLength = hobLength > sizeof(EFI_HOB_GUID_TYPE) ? hobLength - sizeof(EFI_HOB_GUID_TYPE) : 0;
  if (dataLength < sizeof(PROCESSOR_INFO_HOB_DATA)) return EFI_BAD_BUFFER_SIZE;

  const auto* data = reinterpret_cast<const UINT8*>(gProcessorInfoHob + 1);
  Hob->Head = reinterpret_cast<const PROCESSOR_INFO_HOB_DATA*>(data);
  // With a bare head and no records this points just past the data, so record 0 may be read only
  // after HobHoldsFirstRecord.
  Hob->Records = reinterpret_cast<const PROCESSOR_INFO_HOB_RECORD*>(data + sizeof(PROCESSOR_INFO_HOB_DATA));
  Hob->DataLength = dataLength;
  // The division rounds down, so a partial record at the end gives no room. The subtraction cannot
  // wrap because the head was found to fit above.
  const UINTN recordRoom = (dataLength - sizeof(PROCESSOR_INFO_HOB_DATA)) / sizeof(PROCESSOR_INFO_HOB_RECORD);
  if (Hob->Head->ProcessorCount > recordRoom) return EFI_BAD_BUFFER_SIZE;
  return EFI_SUCCESS;
}

// Whether record 0 lies inside the HOB (also when no processor is reported).
bool HobHoldsFirstRecord(const HobProcessors& Hob) {
  return Hob.DataLength >= sizeof(PROCESSOR_INFO_HOB_DATA) + sizeof(PROCESSOR_INFO_HOB_RECORD);
}

// --- Output buffers ------------------------------------------------------------

// A buffer of Size bytes (null for 0) and the outputs; EFI_OUT_OF_RESOURCES
// when the size does not fit 32 bits or pool runs out.
EFI_STATUS NewOutput(UINT64 Size, UINT64 Count, VOID** Buffer, UINT32* EntryCount, UINT32* ByteSize) {
  constexpr UINT64 kMax32 = 0xFFFFFFFFull;
  // Both values are tested in 64 bits before an output is touched, so the narrowing casts below
  // lose nothing.
  if (Size > kMax32 || Count > kMax32) return EFI_OUT_OF_RESOURCES;
  *Buffer = nullptr;
  if (Size != 0) {
    *Buffer = support::AllocateBootPool(UINTN(Size));
    if (*Buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  }
  *EntryCount = UINT32(Count);
  *ByteSize = UINT32(Size);
  return EFI_SUCCESS;
}

// Copies bytes instead of assigning through a typed pointer, because entries are packed back to
// back and may start at unaligned addresses. There is no bounds check: the buffer must have been
// sized for everything put into it.
template <typename T>
UINT8* Put(UINT8* Cursor, const T& Structure) {
  __builtin_memcpy(Cursor, &Structure, sizeof Structure);
  return Cursor + sizeof Structure;
}


// Local APIC NMI input of every processor on the HOB path: LINT1, active
// high, edge triggered.
constexpr UINT16 kHobNmiFlags = EFI_ACPI_MPS_INTI_POLARITY_ACTIVE_HIGH | EFI_ACPI_MPS_INTI_TRIGGER_EDGE;
constexpr UINT8 kHobNmiLint = 1;

// Bounds the stack array used for sorting. With 255 processors the highest index is 254 and the
// highest processor ID 255, so both still fit a byte.
constexpr UINT32 kMaxHobProcessors = 255;  // the count is one byte

}  // namespace

EFI_STATUS GetMadtProcessorEntries(VOID** Buffer, UINT32* EntryCount, UINT32* ByteSize) {
  *ByteSize = 0;
  PROCESSOR_INFO_RECORD* records;
  UINT32 count;
  EFI_STATUS status = ProcessorInfoRecords(&records, &count);
  if (EFI_ERROR(status)) return status;

  UINT64 size = 0;
  // This pass must choose by the same X2ApicMode test as the writing loop, or the cursor would
  // leave the buffer. Two plain Local APIC records take 2 * (8 + 6) = 28 bytes and count as four
  // entries; an x2APIC record takes 16 + 12 = 28 bytes alone.
  for (UINT32 i = 0; i < count; ++i) {
    size += records[i].X2ApicMode == PROCESSOR_INFO_X2APIC_MODE
                ? sizeof(EFI_ACPI_PROCESSOR_LOCAL_X2APIC_STRUCTURE) + sizeof(EFI_ACPI_LOCAL_X2APIC_NMI_STRUCTURE)
                : sizeof(EFI_ACPI_PROCESSOR_LOCAL_APIC_STRUCTURE) + sizeof(EFI_ACPI_LOCAL_APIC_NMI_STRUCTURE);
  }
  status = NewOutput(size, 2ull * count, Buffer, EntryCount, ByteSize);
  if (EFI_ERROR(status)) return status;

  auto* cursor = static_cast<UINT8*>(*Buffer);
  for (UINT32 i = 0; i < count; ++i) {
    const PROCESSOR_INFO_RECORD& record = records[i];
    if (record.X2ApicMode == PROCESSOR_INFO_X2APIC_MODE) {
      EFI_ACPI_PROCESSOR_LOCAL_X2APIC_STRUCTURE local{};
      local.Type = EFI_ACPI_MADT_PROCESSOR_LOCAL_X2APIC;
      local.Length = sizeof local;
      local.X2ApicId = record.ApicId;
      local.Flags = EFI_ACPI_MADT_LOCAL_APIC_ENABLED;
      local.AcpiProcessorUid = record.AcpiProcessorUid;
      cursor = Put(cursor, local);
      // The NMI structure carries the same UID as the processor structure just before it, which is
      // what ties the two together.
      EFI_ACPI_LOCAL_X2APIC_NMI_STRUCTURE nmi{};
      nmi.Type = EFI_ACPI_MADT_LOCAL_X2APIC_NMI;
      nmi.Length = sizeof nmi;
      nmi.Flags = record.NmiFlags;
      nmi.AcpiProcessorUid = record.AcpiProcessorUid;
      nmi.LocalX2ApicLint = record.NmiLint;
      cursor = Put(cursor, nmi);
    } else {
      EFI_ACPI_PROCESSOR_LOCAL_APIC_STRUCTURE local{};
      local.Type = EFI_ACPI_MADT_PROCESSOR_LOCAL_APIC;
      local.Length = sizeof local;
      local.AcpiProcessorId = UINT8(record.AcpiProcessorUid);
      local.ApicId = UINT8(record.ApicId);
      local.Flags = EFI_ACPI_MADT_LOCAL_APIC_ENABLED;
      cursor = Put(cursor, local);
      EFI_ACPI_LOCAL_APIC_NMI_STRUCTURE nmi{};
      nmi.Type = EFI_ACPI_MADT_LOCAL_APIC_NMI;
      nmi.Length = sizeof nmi;
      nmi.AcpiProcessorId = UINT8(record.AcpiProcessorUid);
      nmi.Flags = record.NmiFlags;
      nmi.LocalApicLint = record.NmiLint;
      cursor = Put(cursor, nmi);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS GetMadtProcessorEntriesFromHob(VOID** Buffer, UINT32* EntryCount, UINT32* ByteSize) {
  *ByteSize = 0;
  HobProcessors hob;
  EFI_STATUS status = ProcessorInfoHob(&hob);
  if (EFI_ERROR(status)) return status;

  const UINT32 count = hob.Head->ProcessorCount;
  // Record 0 decides the form for the whole table, padding included, so all slots have one size
  // and the buffer can be computed by a single multiplication.
  const bool sapic = HobHoldsFirstRecord(hob) && hob.Records[0].ApicVersion >= kSapicMinimumVersion;
  const UINT32 structureSize =
      sapic ? sizeof(EFI_ACPI_PROCESSOR_LOCAL_SAPIC_STRUCTURE) : sizeof(EFI_ACPI_PROCESSOR_LOCAL_APIC_STRUCTURE);
  // At least the 8 fixed slots; a HOB with more processors gets a slot for
  // each of them rather than losing any.
  const UINT32 slots = count > kHobMadtProcessorSlots ? count : kHobMadtProcessorSlots;
  // With 3 processors in Local APIC form this is 8 slots * 8 bytes + 6 for the NMI structure = 70
  // bytes, reported as 9 entries.
  status = NewOutput(UINT64(slots) * structureSize + sizeof(EFI_ACPI_LOCAL_APIC_NMI_STRUCTURE), slots + 1, Buffer,
                     EntryCount, ByteSize);
  if (EFI_ERROR(status)) return status;

  // (HOB index, APIC ID) in ascending APIC ID order; equal IDs keep their
  // HOB order.
  struct Pair {
    UINT8 Index;
    UINT8 ApicId;
  };
  Pair order[kMaxHobProcessors];
  // The original index travels with the APIC ID because both the processor ID and the remaining
  // record fields are looked up by it after sorting.
  for (UINT32 i = 0; i < count; ++i) order[i] = {UINT8(i), hob.Records[i].ApicId};
  // Bubble sort: each pass moves the largest remaining ID to the end. Written as pass + 1 < count
  // so that a count of 0 does not wrap. APIC IDs 4, 0, 2 end as indexes 1, 2, 0.
  for (UINT32 pass = 0; pass + 1 < count; ++pass) {
    bool swapped = false;
    for (UINT32 i = 0; i + 1 < count - pass; ++i) {
      // The strict comparison is what keeps equal IDs in HOB order; swapping on equality would
      // also keep swapped true on each pass.
      if (order[i].ApicId > order[i + 1].ApicId) {
        const Pair held = order[i];
        order[i] = order[i + 1];
        order[i + 1] = held;
        swapped = true;
      }
    }
    if (!swapped) break;
  }

  auto* cursor = static_cast<UINT8*>(*Buffer);
  // Advances the shared cursor by one slot. Eid has a place only in the SAPIC form and is dropped
  // otherwise.
  auto put = [&](UINT8 ProcessorId, UINT8 ApicId, UINT8 Eid, UINT32 Flags) {
    if (sapic) {
      EFI_ACPI_PROCESSOR_LOCAL_SAPIC_STRUCTURE local{};
      local.Type = EFI_ACPI_MADT_LOCAL_SAPIC;
      local.Length = sizeof local;
      local.AcpiProcessorId = ProcessorId;
      local.LocalSapicId = ApicId;
      local.LocalSapicEid = Eid;
      local.Flags = Flags;
      local.AcpiProcessorUidValue = 0;
      cursor = Put(cursor, local);
    } else {
      EFI_ACPI_PROCESSOR_LOCAL_APIC_STRUCTURE local{};
      local.Type = EFI_ACPI_MADT_PROCESSOR_LOCAL_APIC;
      local.Length = sizeof local;
      local.AcpiProcessorId = ProcessorId;
      local.ApicId = ApicId;
      local.Flags = Flags;
      cursor = Put(cursor, local);
    }
  };
  // The processor ID follows the HOB order, not the sorted position.
  for (UINT32 k = 0; k < count; ++k) {
    const PROCESSOR_INFO_HOB_RECORD& record = hob.Records[order[k].Index];
    // IDs start at 1. For APIC IDs 4, 0, 2 the sorted entries carry processor IDs 2, 3, 1.
    put(UINT8(order[k].Index + 1), order[k].ApicId, record.SapicEid,
        record.MadtEnabled != 0 ? EFI_ACPI_MADT_LOCAL_APIC_ENABLED : 0);
  }
  // Padding continues the numbering after the real processors: with 3 of them, IDs 4 to 8 are used
  // and none repeats. Flags of 0 leave these slots disabled.
  for (UINT32 k = count; k < slots; ++k) put(UINT8(k + 1), 0, 0, 0);

  EFI_ACPI_LOCAL_APIC_NMI_STRUCTURE nmi{};
  nmi.Type = EFI_ACPI_MADT_LOCAL_APIC_NMI;
  nmi.Length = sizeof nmi;
  nmi.AcpiProcessorId = EFI_ACPI_MADT_ALL_PROCESSORS;
  nmi.Flags = kHobNmiFlags;
  nmi.LocalApicLint = kHobNmiLint;
  Put(cursor, nmi);
  return EFI_SUCCESS;
}

EFI_STATUS GetMpProcessorEntries(VOID** Buffer, UINT32* EntryCount, UINT32* ByteSize) {
  PROCESSOR_INFO_RECORD* records;
  UINT32 count;
  // Any failure of the protocol source, an old revision included, leads to the HOB. A protocol
  // that succeeds with no records does not: the result is then empty.
  if (EFI_ERROR(ProcessorInfoRecords(&records, &count)))
    return GetMpProcessorEntriesFromHob(Buffer, EntryCount, ByteSize);

  // Shared by the counting and the writing loop so that both pick the same records. Either block
  // field being nonzero keeps a processor out.
  auto listed = [](const PROCESSOR_INFO_RECORD& Record) {
    return Record.MpListBlock0 == 0 && Record.MpListBlock1 == 0;
  };
  UINT64 listedCount = 0;
  for (UINT32 i = 0; i < count; ++i)
    if (listed(records[i])) ++listedCount;
  EFI_STATUS status = NewOutput(listedCount * sizeof(MP_PROCESSOR_ENTRY), listedCount, Buffer, EntryCount, ByteSize);
  if (EFI_ERROR(status)) return status;

  auto* cursor = static_cast<UINT8*>(*Buffer);
  for (UINT32 i = 0; i < count; ++i) {
    const PROCESSOR_INFO_RECORD& record = records[i];
    if (!listed(record)) continue;
    MP_PROCESSOR_ENTRY entry{};
    entry.EntryType = MP_ENTRY_PROCESSOR;
    entry.LocalApicId = UINT8(record.ApicId);
    entry.LocalApicVersion = record.ApicVersion;
    const bool enabled = (record.Enabled & PROCESSOR_INFO_ENABLED_BIT) != 0;
    const bool bootProcessor = (record.BootProcessor & PROCESSOR_INFO_BOOT_PROCESSOR_BIT) != 0;
    entry.CpuFlags = UINT8((enabled ? MP_CPU_FLAG_ENABLED : 0) | (bootProcessor ? MP_CPU_FLAG_BOOT_PROCESSOR : 0));
    entry.CpuSignature = record.CpuSignature;
    entry.FeatureFlags = record.FeatureFlags;
    cursor = Put(cursor, entry);
  }
  return EFI_SUCCESS;
}

EFI_STATUS GetMpProcessorEntriesFromHob(VOID** Buffer, UINT32* EntryCount, UINT32* ByteSize) {
  HobProcessors hob;
  EFI_STATUS status = ProcessorInfoHob(&hob);
  if (EFI_ERROR(status)) return status;
  // The HOB alone does not tell which records are first threads of a core, so a missing package
  // protocol fails the call even with a good HOB.
  status = LocateCached(PROCESSOR_PACKAGE_PROTOCOL_GUID, reinterpret_cast<VOID**>(&gProcessorPackage));
  if (EFI_ERROR(status)) return status;

  const UINT32 processors = hob.Head->ProcessorCount;
  // Walks the packages: Visit(i) for the first thread of each core. The walk
  // ends where GetPackageInfo fails, at a package without cores (it would
  // never advance) and at the end of the HOB's records.
  auto walk = [&](auto&& Visit) {
    UINT32 index = 0;
    while (index < processors) {
      PROCESSOR_PACKAGE_INFO* info = nullptr;
      if (EFI_ERROR(gProcessorPackage->GetPackageInfo(gProcessorPackage, index, &info)) || info == nullptr) break;
      const UINT32 cores = info->CoreCount;
      // A thread count of 0 is taken as 1; otherwise all cores would map to the same record and
      // the index would not advance.
      const UINT32 threads = info->ThreadsPerCore == 0 ? 1 : info->ThreadsPerCore;
      if (cores == 0) break;
      for (UINT32 k = 0; k < cores; ++k) {
        // Threads of a core are taken as consecutive records. With 2 cores of 2 threads starting
        // at index 0, records 0 and 2 are visited and the next package starts at 4.
        const UINT32 i = index + k * threads;
        // A package may reach past the reported processors. With 6 processors and such a package
        // starting at 4, record 4 is visited and 6 is skipped.
        if (i < processors) Visit(i);
      }
      index += cores * threads;
    }
  };

  UINT64 count = 0;
  // The first walk only counts, as the buffer size depends on the topology the protocol reports.
  walk([&](UINT32) { ++count; });
  status = NewOutput(count * sizeof(MP_PROCESSOR_ENTRY), count, Buffer, EntryCount, ByteSize);
  if (EFI_ERROR(status)) return status;

  auto* cursor = static_cast<UINT8*>(*Buffer);
  UINT64 written = 0;
  walk([&](UINT32 i) {
    // A package protocol that answers differently on the second walk must
    // not make it write past the entries counted on the first.
    if (written == count) return;
    const PROCESSOR_INFO_HOB_RECORD& record = hob.Records[i];
    MP_PROCESSOR_ENTRY entry{};
    entry.EntryType = MP_ENTRY_PROCESSOR;
    entry.LocalApicId = record.ApicId;
    entry.LocalApicVersion = record.ApicVersion;
    // The boot processor is matched by HOB index, not APIC ID. If that index is not the first
    // thread of a core, no entry carries the boot flag.
    entry.CpuFlags = UINT8((record.MpDisabled == 0 ? MP_CPU_FLAG_ENABLED : 0) |
                           (i == hob.Head->BootProcessorIndex ? MP_CPU_FLAG_BOOT_PROCESSOR : 0));
    entry.CpuSignature = record.CpuSignature;
    entry.FeatureFlags = record.FeatureFlags;
    cursor = Put(cursor, entry);
    // The outputs are set again from this number after the walk, so a second walk that visits
    // fewer cores reports only the entries really written.
    ++written;
  });
  *EntryCount = UINT32(written);
  *ByteSize = UINT32(written * sizeof(MP_PROCESSOR_ENTRY));
  return EFI_SUCCESS;
}

}  // namespace acpi_manager

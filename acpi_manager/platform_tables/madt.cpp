// MADT construction: each structure in its own pool block on a working
// list, in table order, then copied behind the table's fixed part.
#include "platform_tables/madt.h"

#include "acpi/madt.h"
#include "platform_tables/io_apic.h"
#include "platform_tables/processor_entries.h"
#include "support/pool.h"

namespace acpi_manager {

constexpr UINT8 kConformingFlags = EFI_ACPI_MPS_INTI_POLARITY_CONFORMING | EFI_ACPI_MPS_INTI_TRIGGER_CONFORMING;
constexpr UINT8 kActiveHighLevelFlags = EFI_ACPI_MPS_INTI_POLARITY_ACTIVE_HIGH | EFI_ACPI_MPS_INTI_TRIGGER_LEVEL;
constexpr UINT8 kTimerIrq = 0;
constexpr UINT16 kTimerGsi = 2;
constexpr UINT8 kSciIrq = 9;

constexpr INTERRUPT_OVERRIDE_SLOT InterruptOverrideTable[kInterruptOverrideSlots] = {
    {kTimerIrq, kConformingFlags, kTimerGsi},
    {kUnusedOverrideSlot, 0, 1},
    {kUnusedOverrideSlot, 0, 2},
    {kUnusedOverrideSlot, 0, 3},
    {kUnusedOverrideSlot, 0, 4},
    {kUnusedOverrideSlot, 0, 5},
    {kUnusedOverrideSlot, 0, 6},
    {kUnusedOverrideSlot, 0, 7},
    {kUnusedOverrideSlot, 0, 8},
    {kSciIrq, kActiveHighLevelFlags, kSciIrq},
    {kUnusedOverrideSlot, 0, 10},
    {kUnusedOverrideSlot, 0, 11},
    {kUnusedOverrideSlot, 0, 12},
    {kUnusedOverrideSlot, 0, 13},
    {kUnusedOverrideSlot, 0, 14},
    {kUnusedOverrideSlot, 0, 15},
};
static_assert(kSciIrq < kInterruptOverrideSlots);

namespace {

using support::BootServices;
using support::FreeBootPool;

constexpr UINT32 kDefaultIoApicAddress = kIoApicProbeBase;
constexpr UINT8 kMinimumStructureLength = sizeof(EFI_ACPI_MADT_STRUCTURE_HEADER);

// The working list: one pool block per structure, in table order.
class StructureList {
 public:
  StructureList() = default;
  StructureList(const StructureList&) = delete;
  StructureList& operator=(const StructureList&) = delete;
  // Frees whatever is still on the list.
  ~StructureList() {
    for (UINTN i = 0; i < list_.Count; ++i) FreeBootPool(list_.Items[i]);
    FreeBootPool(list_.Items);
  }

  UINTN Count() const { return list_.Count; }
  const EFI_ACPI_MADT_STRUCTURE_HEADER* At(UINTN Index) const {
    return static_cast<const EFI_ACPI_MADT_STRUCTURE_HEADER*>(list_.Items[Index]);
  }

  // Puts Structure at Position (0 .. Count); false when the list cannot
  // grow (the structure is then still the caller's).
  bool Insert(UINTN Position, VOID* Structure) {
    if (EFI_ERROR(GrowPointerList(&list_))) return false;
    for (UINTN i = list_.Count; i > Position; --i) list_.Items[i] = list_.Items[i - 1];
    list_.Items[Position] = Structure;
    ++list_.Count;
    return true;
  }
  bool Append(VOID* Structure) { return Insert(list_.Count, Structure); }

  UINT32 TotalLength() const {
    UINT32 total = 0;
    for (UINTN i = 0; i < list_.Count; ++i) total += At(i)->Length;
    return total;
  }

  // Copies every structure to Destination in order and frees the blocks.
  VOID MoveTo(UINT8* Destination) {
    for (UINTN i = 0; i < list_.Count; ++i) {
      const UINT8 length = At(i)->Length;
      BootServices()->CopyMem(Destination, list_.Items[i], length);
      Destination += length;
      FreeBootPool(list_.Items[i]);
      list_.Items[i] = nullptr;
    }
    list_.Count = 0;
  }

 private:
  PointerList list_{};
};

bool IsIoApicStructure(const EFI_ACPI_MADT_STRUCTURE_HEADER* Structure) {
  return Structure->Type == EFI_ACPI_MADT_IO_APIC || Structure->Type == EFI_ACPI_MADT_IO_SAPIC;
}

// Both I/O APIC forms keep the ID at the same place.
UINT8 IoApicIdOf(const EFI_ACPI_MADT_STRUCTURE_HEADER* Structure) {
  static_assert(offsetof(EFI_ACPI_IO_APIC_STRUCTURE, IoApicId) == offsetof(EFI_ACPI_IO_SAPIC_STRUCTURE, IoApicId));
  return reinterpret_cast<const EFI_ACPI_IO_APIC_STRUCTURE*>(Structure)->IoApicId;
}

// Copies the structures of a processor-entry buffer onto the list, walking
// it by each structure's length within the buffer's size. A structure the
// list or the pool cannot take is left out.
VOID AddProcessorStructures(StructureList& List, const UINT8* Buffer, UINT32 EntryCount, UINT32 ByteSize) {
  UINT32 offset = 0;
  for (UINT32 n = 0; n < EntryCount; ++n) {
    if (ByteSize - offset < kMinimumStructureLength) return;
    const UINT8 length = Buffer[offset + offsetof(EFI_ACPI_MADT_STRUCTURE_HEADER, Length)];
    if (length < kMinimumStructureLength || length > ByteSize - offset) return;
    VOID* block = support::AllocateBootPool(length);
    if (block != nullptr) {
      BootServices()->CopyMem(block, Buffer + offset, length);
      if (!List.Append(block)) FreeBootPool(block);
    }
    offset += length;
  }
}

VOID AddProcessors(StructureList& List) {
  VOID* buffer = nullptr;
  UINT32 count = 0;
  UINT32 size = 0;
  if (EFI_ERROR(GetMadtProcessorEntries(&buffer, &count, &size)) &&
      EFI_ERROR(GetMadtProcessorEntriesFromHob(&buffer, &count, &size))) {
    return;  // no processor source: the MADT gets no processor structures
  }
  if (buffer != nullptr) AddProcessorStructures(List, static_cast<const UINT8*>(buffer), count, size);
  FreeBootPool(buffer);
}

// Every I/O APIC of the probe window, inserted among the I/O APIC
// structures already listed before the first one of a greater ID; the GSI
// bases follow the address order. One default I/O APIC when none answers.
EFI_STATUS AddIoApics(StructureList& List) {
  const UINTN firstIoApic = List.Count();
  UINT32 gsiBase = 0;
  bool found = false;
  for (UINT32 base = kIoApicProbeBase; base < kIoApicProbeEnd; base += kIoApicSlotStride) {
    if (!IoApicSlotAnswers(base)) continue;
    found = true;
    VOID* structure = BuildIoApicEntry(base, &gsiBase);
    if (structure == nullptr) return EFI_OUT_OF_RESOURCES;
    const UINT8 id = IoApicIdOf(static_cast<const EFI_ACPI_MADT_STRUCTURE_HEADER*>(structure));
    UINTN position = firstIoApic;
    while (position < List.Count() && IsIoApicStructure(List.At(position)) && IoApicIdOf(List.At(position)) <= id)
      ++position;
    if (!List.Insert(position, structure)) {
      FreeBootPool(structure);
      return EFI_OUT_OF_RESOURCES;
    }
  }
  if (found) return EFI_SUCCESS;

  auto* fallback =
      static_cast<EFI_ACPI_IO_APIC_STRUCTURE*>(support::AllocateZeroBootPool(sizeof(EFI_ACPI_IO_APIC_STRUCTURE)));
  if (fallback == nullptr) return EFI_OUT_OF_RESOURCES;
  fallback->Type = EFI_ACPI_MADT_IO_APIC;
  fallback->Length = sizeof *fallback;
  fallback->IoApicId = 0;
  fallback->IoApicAddress = kDefaultIoApicAddress;
  fallback->GlobalSystemInterruptBase = 0;
  if (!List.Append(fallback)) {
    FreeBootPool(fallback);
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

EFI_STATUS AddOverrides(StructureList& List) {
  for (const INTERRUPT_OVERRIDE_SLOT& slot : InterruptOverrideTable) {
    if (slot.SourceIrq == kUnusedOverrideSlot) continue;
    auto* sourceOverride = static_cast<EFI_ACPI_INTERRUPT_SOURCE_OVERRIDE_STRUCTURE*>(
        support::AllocateZeroBootPool(sizeof(EFI_ACPI_INTERRUPT_SOURCE_OVERRIDE_STRUCTURE)));
    if (sourceOverride == nullptr) return EFI_OUT_OF_RESOURCES;
    sourceOverride->Type = EFI_ACPI_MADT_INTERRUPT_SOURCE_OVERRIDE;
    sourceOverride->Length = sizeof *sourceOverride;
    sourceOverride->Bus = kIsaBus;
    sourceOverride->Source = slot.SourceIrq;
    sourceOverride->GlobalSystemInterrupt = slot.GlobalSystemInterrupt;
    sourceOverride->Flags = slot.Flags;
    if (!List.Append(sourceOverride)) {
      FreeBootPool(sourceOverride);
      return EFI_OUT_OF_RESOURCES;
    }
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS BuildMadt(AcpiVersionLevel Level, AcpiTableEntry* Entry) {
  if (Level < kAcpiVersionLevel10 || Level > kAcpiVersionLevelNewest) return EFI_INVALID_PARAMETER;

  StructureList list;
  AddProcessors(list);
  if (EFI_STATUS status = AddIoApics(list); EFI_ERROR(status)) return status;
  if (EFI_STATUS status = AddOverrides(list); EFI_ERROR(status)) return status;

  const UINT32 length = sizeof(EFI_ACPI_MULTIPLE_APIC_DESCRIPTION_TABLE_HEADER) + list.TotalLength();
  auto* madt = static_cast<EFI_ACPI_MULTIPLE_APIC_DESCRIPTION_TABLE_HEADER*>(support::AllocateZeroBootPool(length));
  if (madt == nullptr) return EFI_OUT_OF_RESOURCES;
  Entry->Table = &madt->Header;

  if (Level == kAcpiVersionLevel10) {
    FillBasicTableHeader(EFI_ACPI_MULTIPLE_APIC_DESCRIPTION_TABLE_HEADER::kSignature, &madt->Header);
  } else {
    FillTableHeader(EFI_ACPI_MULTIPLE_APIC_DESCRIPTION_TABLE_HEADER::kSignature, &madt->Header, Level);
  }
  madt->Header.Length = length;
  madt->LocalApicAddress = kLocalApicAddress;
  madt->Flags = EFI_ACPI_MADT_PCAT_COMPAT;
  list.MoveTo(reinterpret_cast<UINT8*>(madt + 1));
  SetAcpiChecksum(&madt->Header);
  return EFI_SUCCESS;
}

}  // namespace acpi_manager

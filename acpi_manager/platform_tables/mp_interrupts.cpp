// The MP table's I/O APICs and interrupt assignments: the I/O APICs of the
// probe window in ascending ID order, the ISA IRQs "IsaIrqMask" marks as in
// use, and the PCI interrupt pins of the board's APIC routing table.
#include "platform_tables/built_in_tables.h"
#include "support/pool.h"
#include "platform_tables/io_apic.h"
#include "platform_tables/madt.h"
#include "platform_tables/mp_table.h"
#include "uefi/protocols/board_acpi_data.h"

namespace acpi_manager {

using support::RuntimeServices;
namespace {

constexpr EFI_GUID ISA_IRQ_MASK_VARIABLE_GUID = MakeGuid("FC8BE767-89F1-4D6E-8099-6F021EBC87CC");
constexpr CHAR16 kIsaIrqMaskName[] = u"IsaIrqMask";
// When "IsaIrqMask" cannot be read, every ISA IRQ is listed: an entry for
// an unused IRQ costs nothing, a missing one leaves a legacy device without
// its interrupt.
constexpr UINT16 kIsaIrqMaskWhenUnknown = 0xFFFF;
constexpr UINT8 kIsaIrqCount = 16;
constexpr UINT8 kCascadeIrq = 2;  // the 8259 cascade, never an ISA source
constexpr UINT8 kPciDeviceMask = 0x1F;
constexpr UINT8 kPciIrqDeviceShift = 2;
constexpr UINT8 kIoApicEnabled = MP_IO_APIC_ENABLED;

VOID SortIoApicsById() {
  MP_IO_APIC_RECORD* records = gMpTable.IoApics;
  bool swapped = true;
  while (swapped) {
    swapped = false;
    for (UINT8 i = 0; i + 1 < gMpTable.IoApicCount; ++i) {
      if (records[i].Id > records[i + 1].Id) {
        const MP_IO_APIC_RECORD held = records[i];
        records[i] = records[i + 1];
        records[i + 1] = held;
        swapped = true;
      }
    }
  }
}

UINT16 ReadIsaIrqMask() {
  UINT16 mask = 0;
  UINTN size = sizeof mask;
  EFI_STATUS status = RuntimeServices()->GetVariable(kIsaIrqMaskName,
                                                              &ISA_IRQ_MASK_VARIABLE_GUID, nullptr, &size, &mask);
  if (EFI_ERROR(status) || size != sizeof mask) return kIsaIrqMaskWhenUnknown;
  return mask;
}

struct InterruptDestination {
  UINT8 ApicId;
  UINT8 Input;
};

// The I/O APIC input of a global system interrupt, counting the inputs of
// the records in their sorted order from GSI 0. A GSI no record covers goes
// to every I/O APIC at the input of its own number.
InterruptDestination DestinationOf(UINT32 Gsi) {
  UINT32 first = 0;
  for (UINT8 i = 0; i < gMpTable.IoApicCount; ++i) {
    const UINT32 inputs = UINT32(gMpTable.IoApics[i].MaxRedirectionEntry) + 1;
    if (Gsi < first + inputs) return {gMpTable.IoApics[i].Id, UINT8(Gsi - first)};
    first += inputs;
  }
  return {MP_ALL_APICS, UINT8(Gsi)};
}

bool AddInterruptEntry(UINT16 Flags, UINT8 Bus, UINT8 Irq, InterruptDestination To) {
  const MP_INTERRUPT_ENTRY entry{MP_ENTRY_IO_INTERRUPT, MP_INTERRUPT_TYPE_INT, Flags, Bus, Irq, To.ApicId, To.Input};
  return AppendMpBaseEntry(&entry, sizeof entry);
}

// The ISA IRQs in use, as interrupts of the ISA bus. Without an ISA bus
// there is no source bus to name (bus 0 is PCI, whose IRQ numbers mean
// device and pin), so no ISA entries are made.
UINT32 AddIsaInterrupts() {
  if (!gMpTable.IsaBusNumbered) return 0;
  const UINT16 mask = ReadIsaIrqMask();
  UINT32 written = 0;
  for (UINT8 irq = 0; irq < kIsaIrqCount; ++irq) {
    if (irq == kCascadeIrq || (mask & (1u << irq)) == 0) continue;
    const INTERRUPT_OVERRIDE_SLOT& slot = InterruptOverrideTable[irq];
    if (AddInterruptEntry(slot.Flags, gMpTable.IsaBusId, irq, DestinationOf(slot.GlobalSystemInterrupt))) ++written;
  }
  return written;
}

UINT32 AddPciInterrupts() {
  if (EFI_ERROR(LocateBoardAcpiData()) || gBoardAcpiData->ApicRoutingTable == nullptr) return 0;
  const UINTN records = gBoardAcpiData->ApicRoutingTableSize / sizeof(BOARD_APIC_ROUTING_ENTRY);
  UINT32 written = 0;
  for (UINTN r = 0; r < records; ++r) {
    BOARD_APIC_ROUTING_ENTRY record;
    __builtin_memcpy(&record, &gBoardAcpiData->ApicRoutingTable[r], sizeof record);
    for (UINT8 pin = 0; pin < BOARD_APIC_ROUTING_PINS; ++pin) {
      const BOARD_APIC_ROUTING_PIN& to = record.Pin[pin];
      if (to.IoApicInput == 0 && to.IoApicId == 0) continue;
      const auto irq = UINT8(((record.Device & kPciDeviceMask) << kPciIrqDeviceShift) | pin);
      if (!AddInterruptEntry(0, record.Bus, irq, {to.IoApicId, to.IoApicInput})) return written;
      ++written;
    }
  }
  return written;
}

}  // namespace

UINT32 BuildMpIoApicEntries() {
  gMpTable.IoApicCount = 0;
  for (UINT32 base = kIoApicProbeBase; base < kIoApicProbeEnd; base += kIoApicSlotStride) {
    if (!IoApicSlotAnswers(base)) continue;
    // Further I/O APICs than the records hold are left out of the table.
    if (gMpTable.IoApicCount == kMpIoApicRecordCapacity) break;
    const IO_APIC_IDENTITY identity = ReadIoApicIdentity(base);
    gMpTable.IoApics[gMpTable.IoApicCount++] = {identity.Id, identity.Version, kIoApicEnabled,
                                                identity.MaxRedirectionEntry, base};
  }
  SortIoApicsById();
  UINT32 written = 0;
  for (UINT8 i = 0; i < gMpTable.IoApicCount; ++i) {
    const MP_IO_APIC_RECORD& record = gMpTable.IoApics[i];
    const MP_IO_APIC_ENTRY entry{MP_ENTRY_IO_APIC, record.Id, record.Version, record.Flags, record.Address};
    if (!AppendMpBaseEntry(&entry, sizeof entry)) break;
    ++written;
  }
  return written;
}

UINT32 BuildMpInterruptEntries() { return AddIsaInterrupts() + AddPciInterrupts(); }

}  // namespace acpi_manager

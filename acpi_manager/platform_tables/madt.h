// The Multiple APIC Description Table: the processors' local structures and
// NMI inputs, every I/O APIC of the probe window in ascending ID order, and
// the board's ISA interrupt source overrides. Built at driver start and
// again at ready-to-boot.
#pragma once

#include "platform_tables/built_in_tables.h"

namespace acpi_manager {

inline constexpr UINT32 kLocalApicAddress = 0xFEE00000;
inline constexpr UINT8 kIsaBus = 0;
inline constexpr UINT8 kUnusedOverrideSlot = 0xFF;
inline constexpr UINTN kInterruptOverrideSlots = 16;

// One ISA IRQ: where it lands on the I/O APICs and with which MPS INTI
// flags. A slot whose SourceIrq is kUnusedOverrideSlot yields no override
// structure; the MP table still reads its flags and GSI.
struct INTERRUPT_OVERRIDE_SLOT {
  UINT8 SourceIrq;
  UINT8 Flags;
  UINT16 GlobalSystemInterrupt;
};
static_assert(sizeof(INTERRUPT_OVERRIDE_SLOT) == 4);

// Slot n describes ISA IRQ n: the timer (IRQ0) is wired to GSI 2, the SCI
// (IRQ9) is active high and level triggered; every other IRQ maps to the
// GSI of its own number with conforming polarity and trigger mode.
extern const INTERRUPT_OVERRIDE_SLOT InterruptOverrideTable[kInterruptOverrideSlots];

// Builds a MADT of Level (1..4) into Entry->Table (zeroed boot-services
// pool, checksum set); the caller owns it and sets the entry's mask.
// EFI_INVALID_PARAMETER (entry untouched) for another level;
// EFI_OUT_OF_RESOURCES when pool runs out for an I/O APIC, an override, the
// working list or the table (Entry->Table then stays as it was).
EFI_STATUS BuildMadt(AcpiVersionLevel Level, AcpiTableEntry* Entry);

}  // namespace acpi_manager

// Multiple APIC Description Table (ACPI 6.3, section 5.2.12) and the
// interrupt controller structures this firmware writes into it.
#pragma once

#include "acpi/description_header.h"

// Flags of the table (table 5-44)
constexpr UINT32 EFI_ACPI_MADT_PCAT_COMPAT = 1u << 0;
// Flags of a local APIC / x2APIC / SAPIC structure (table 5-47)
constexpr UINT32 EFI_ACPI_MADT_LOCAL_APIC_ENABLED = 1u << 0;
// MPS INTI flags (table 5-50): polarity in bits 1:0, trigger mode in bits 3:2
constexpr UINT16 EFI_ACPI_MPS_INTI_POLARITY_CONFORMING = 0x0;
// Polarity and trigger are combined with OR. Active high with edge is 0x1 | 0x4 = 0x5, and active
// low with level is 0x3 | 0xC = 0xF.
constexpr UINT16 EFI_ACPI_MPS_INTI_POLARITY_ACTIVE_HIGH = 0x1;
constexpr UINT16 EFI_ACPI_MPS_INTI_POLARITY_ACTIVE_LOW = 0x3;
// Conforming is zero in both fields, so a Flags value of 0 leaves polarity and trigger to the
// rules of the source bus.
constexpr UINT16 EFI_ACPI_MPS_INTI_TRIGGER_CONFORMING = 0x0 << 2;
constexpr UINT16 EFI_ACPI_MPS_INTI_TRIGGER_EDGE = 0x1 << 2;
constexpr UINT16 EFI_ACPI_MPS_INTI_TRIGGER_LEVEL = 0x3 << 2;

// Processor ID of an NMI structure that applies to every processor.
constexpr UINT8 EFI_ACPI_MADT_ALL_PROCESSORS = 0xFF;

// Interrupt controller structure types (table 5-45)
constexpr UINT8 EFI_ACPI_MADT_PROCESSOR_LOCAL_APIC = 0x00;
constexpr UINT8 EFI_ACPI_MADT_IO_APIC = 0x01;
constexpr UINT8 EFI_ACPI_MADT_INTERRUPT_SOURCE_OVERRIDE = 0x02;
constexpr UINT8 EFI_ACPI_MADT_LOCAL_APIC_NMI = 0x04;
constexpr UINT8 EFI_ACPI_MADT_IO_SAPIC = 0x06;
constexpr UINT8 EFI_ACPI_MADT_LOCAL_SAPIC = 0x07;
// The x2APIC types carry 32-bit identifiers, for processors whose APIC ID does not fit the 8-bit
// field of the local APIC structure.
constexpr UINT8 EFI_ACPI_MADT_PROCESSOR_LOCAL_X2APIC = 0x09;
constexpr UINT8 EFI_ACPI_MADT_LOCAL_X2APIC_NMI = 0x0A;

// The table's fixed part; the structures follow it.
struct __attribute__((packed)) EFI_ACPI_MULTIPLE_APIC_DESCRIPTION_TABLE_HEADER {
  // The signature is APIC, not the table's usual abbreviation, so a search for MADT finds nothing.
  static constexpr AcpiSignature kSignature = AcpiSignature("APIC");
  // Header.Length covers the structures behind the fixed part as well, so it is the end of a walk
  // and the range of the checksum; sizeof gives only the first 44 bytes.
  EFI_ACPI_DESCRIPTION_HEADER Header;
  UINT32 LocalApicAddress;
  UINT32 Flags;
};
static_assert(sizeof(EFI_ACPI_MULTIPLE_APIC_DESCRIPTION_TABLE_HEADER) == 44);
static_assert(offsetof(EFI_ACPI_MULTIPLE_APIC_DESCRIPTION_TABLE_HEADER, LocalApicAddress) == 36);
static_assert(offsetof(EFI_ACPI_MULTIPLE_APIC_DESCRIPTION_TABLE_HEADER, Flags) == 40);

// Type and Length open every structure.
struct __attribute__((packed)) EFI_ACPI_MADT_STRUCTURE_HEADER {
  UINT8 Type;
  // Counts the whole structure, these two bytes included. A walk starts at offset 44 and adds
  // Length each time, so a value below 2 must be rejected or the walk can stall. Unknown types can
  // be skipped the same way.
  UINT8 Length;
};
static_assert(sizeof(EFI_ACPI_MADT_STRUCTURE_HEADER) == 2);

// 5.2.12.2
struct __attribute__((packed)) EFI_ACPI_PROCESSOR_LOCAL_APIC_STRUCTURE {
  // Type and Length are repeated at offsets 0 and 1 in each structure below, so a pointer to the
  // common header can be cast once Type is known and Length has been checked.
  UINT8 Type;
  UINT8 Length;
  UINT8 AcpiProcessorId;
  UINT8 ApicId;
  // A processor entry may be present but unusable: test EFI_ACPI_MADT_LOCAL_APIC_ENABLED before
  // counting it.
  UINT32 Flags;
};
static_assert(sizeof(EFI_ACPI_PROCESSOR_LOCAL_APIC_STRUCTURE) == 8);
static_assert(offsetof(EFI_ACPI_PROCESSOR_LOCAL_APIC_STRUCTURE, Flags) == 4);

// 5.2.12.3
struct __attribute__((packed)) EFI_ACPI_IO_APIC_STRUCTURE {
  UINT8 Type;
  UINT8 Length;
  UINT8 IoApicId;
  UINT8 Reserved;
  UINT32 IoApicAddress;
  // Number of the first interrupt this controller serves. With base 0 and 24 inputs it covers 0 to
  // 23, so the next controller would start at 24.
  UINT32 GlobalSystemInterruptBase;
};
static_assert(sizeof(EFI_ACPI_IO_APIC_STRUCTURE) == 12);
static_assert(offsetof(EFI_ACPI_IO_APIC_STRUCTURE, IoApicAddress) == 4);
static_assert(offsetof(EFI_ACPI_IO_APIC_STRUCTURE, GlobalSystemInterruptBase) == 8);

// 5.2.12.5
struct __attribute__((packed)) EFI_ACPI_INTERRUPT_SOURCE_OVERRIDE_STRUCTURE {
  UINT8 Type;
  UINT8 Length;
  UINT8 Bus;
  UINT8 Source;
  // The interrupt that Source on Bus really arrives at. On a PC, ISA interrupt 0 is commonly
  // routed to 2; sources without an override keep their own number.
  UINT32 GlobalSystemInterrupt;
  UINT16 Flags;
};
static_assert(sizeof(EFI_ACPI_INTERRUPT_SOURCE_OVERRIDE_STRUCTURE) == 10);
static_assert(offsetof(EFI_ACPI_INTERRUPT_SOURCE_OVERRIDE_STRUCTURE, GlobalSystemInterrupt) == 4);
static_assert(offsetof(EFI_ACPI_INTERRUPT_SOURCE_OVERRIDE_STRUCTURE, Flags) == 8);

// 5.2.12.7
struct __attribute__((packed)) EFI_ACPI_LOCAL_APIC_NMI_STRUCTURE {
  UINT8 Type;
  UINT8 Length;
  UINT8 AcpiProcessorId;
  // Sits at odd offset 3. Without packing it would move to 4 and the structure would grow from 6
  // to 8 bytes.
  UINT16 Flags;
  UINT8 LocalApicLint;
};
static_assert(sizeof(EFI_ACPI_LOCAL_APIC_NMI_STRUCTURE) == 6);
static_assert(offsetof(EFI_ACPI_LOCAL_APIC_NMI_STRUCTURE, Flags) == 3);
static_assert(offsetof(EFI_ACPI_LOCAL_APIC_NMI_STRUCTURE, LocalApicLint) == 5);

// 5.2.12.9
struct __attribute__((packed)) EFI_ACPI_IO_SAPIC_STRUCTURE {
  UINT8 Type;
  UINT8 Length;
  UINT8 IoApicId;
  UINT8 Reserved;
  // The order is reversed against the I/O APIC structure: the interrupt base comes first at 4 and
  // the 64-bit address follows at 8, so the two cannot share code by offset.
  UINT32 GlobalSystemInterruptBase;
  UINT64 IoSapicAddress;
};
static_assert(sizeof(EFI_ACPI_IO_SAPIC_STRUCTURE) == 16);
static_assert(offsetof(EFI_ACPI_IO_SAPIC_STRUCTURE, GlobalSystemInterruptBase) == 4);
static_assert(offsetof(EFI_ACPI_IO_SAPIC_STRUCTURE, IoSapicAddress) == 8);

// 5.2.12.10, written without the optional UID string.
struct __attribute__((packed)) EFI_ACPI_PROCESSOR_LOCAL_SAPIC_STRUCTURE {
  UINT8 Type;
  UINT8 Length;
  UINT8 AcpiProcessorId;
  // The ID and the EID together identify the local SAPIC, so neither is enough alone.
  UINT8 LocalSapicId;
  UINT8 LocalSapicEid;
  UINT8 Reserved[3];
  UINT32 Flags;
  UINT32 AcpiProcessorUidValue;
};
static_assert(sizeof(EFI_ACPI_PROCESSOR_LOCAL_SAPIC_STRUCTURE) == 16);
static_assert(offsetof(EFI_ACPI_PROCESSOR_LOCAL_SAPIC_STRUCTURE, LocalSapicEid) == 4);
static_assert(offsetof(EFI_ACPI_PROCESSOR_LOCAL_SAPIC_STRUCTURE, Flags) == 8);
static_assert(offsetof(EFI_ACPI_PROCESSOR_LOCAL_SAPIC_STRUCTURE, AcpiProcessorUidValue) == 12);

// 5.2.12.12
struct __attribute__((packed)) EFI_ACPI_PROCESSOR_LOCAL_X2APIC_STRUCTURE {
  UINT8 Type;
  UINT8 Length;
  UINT8 Reserved[2];
  // Here the identifier comes before Flags and the processor UID last, unlike in the local APIC
  // structure.
  UINT32 X2ApicId;
  UINT32 Flags;
  UINT32 AcpiProcessorUid;
};
static_assert(sizeof(EFI_ACPI_PROCESSOR_LOCAL_X2APIC_STRUCTURE) == 16);
static_assert(offsetof(EFI_ACPI_PROCESSOR_LOCAL_X2APIC_STRUCTURE, X2ApicId) == 4);
static_assert(offsetof(EFI_ACPI_PROCESSOR_LOCAL_X2APIC_STRUCTURE, AcpiProcessorUid) == 12);

// 5.2.12.13
struct __attribute__((packed)) EFI_ACPI_LOCAL_X2APIC_NMI_STRUCTURE {
  UINT8 Type;
  UINT8 Length;
  UINT16 Flags;
  // Being 32 bits wide, this field addresses all processors with 0xFFFFFFFF; the 8-bit
  // EFI_ACPI_MADT_ALL_PROCESSORS would widen to 255 and name a single one.
  UINT32 AcpiProcessorUid;
  UINT8 LocalX2ApicLint;
  UINT8 Reserved[3];
};
static_assert(sizeof(EFI_ACPI_LOCAL_X2APIC_NMI_STRUCTURE) == 12);
static_assert(offsetof(EFI_ACPI_LOCAL_X2APIC_NMI_STRUCTURE, AcpiProcessorUid) == 4);
static_assert(offsetof(EFI_ACPI_LOCAL_X2APIC_NMI_STRUCTURE, LocalX2ApicLint) == 8);

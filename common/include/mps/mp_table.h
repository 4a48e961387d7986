// MP configuration table and MP floating pointer structure (Intel
// MultiProcessor Specification 1.4, chapter 4 and appendix E), and the
// configuration-table GUID under which UEFI firmware announces the table.
#pragma once

#include "uefi/base.h"

constexpr EFI_GUID MPS_TABLE_GUID = MakeGuid("EB9D2D2F-2D88-11D3-9A16-0090273FC14D");

// "_MP_" and "PCMP" read as little-endian UINT32s.
constexpr UINT32 MP_FLOATING_POINTER_SIGNATURE = 0x5F504D5F;
constexpr UINT32 MP_CONFIGURATION_TABLE_SIGNATURE = 0x504D4350;
constexpr UINT8 MP_SPECIFICATION_REVISION_1_4 = 4;
// Where an operating system looks for the floating pointer: 16-byte
// boundaries of the BIOS region (and of the EBDA and the last KiB of base
// memory, which this firmware does not use).
constexpr UINTN MP_FLOATING_POINTER_ALIGNMENT = 16;

// Section 4.1: 16 bytes, one paragraph.
struct __attribute__((packed)) MP_FLOATING_POINTER {
  UINT32 Signature;
  UINT32 PhysicalAddressPointer;  // the MP configuration table
  UINT8 Length;                   // in 16-byte paragraphs: 1
  UINT8 SpecificationRevision;
  UINT8 Checksum;  // the 16 bytes sum to zero
  UINT8 FeatureBytes[5];  // byte 1 = 0: a configuration table is present
};
static_assert(sizeof(MP_FLOATING_POINTER) == 16);
static_assert(offsetof(MP_FLOATING_POINTER, Checksum) == 10);
static_assert(offsetof(MP_FLOATING_POINTER, FeatureBytes) == 11);

// Section 4.2: the header; base entries follow, then the extended entries.
struct __attribute__((packed)) MP_CONFIGURATION_TABLE_HEADER {
  UINT32 Signature;
  UINT16 BaseTableLength;  // header and base entries
  UINT8 SpecificationRevision;
  UINT8 Checksum;  // the base table sums to zero
  UINT8 OemId[8];
  UINT8 ProductId[12];
  UINT32 OemTablePointer;
  UINT16 OemTableSize;
  UINT16 EntryCount;  // base entries
  UINT32 LocalApicAddress;
  UINT16 ExtendedTableLength;
  UINT8 ExtendedTableChecksum;  // the extended entries sum to zero with it
  UINT8 Reserved;
};
static_assert(sizeof(MP_CONFIGURATION_TABLE_HEADER) == 44);
static_assert(offsetof(MP_CONFIGURATION_TABLE_HEADER, Checksum) == 7);
static_assert(offsetof(MP_CONFIGURATION_TABLE_HEADER, OemId) == 8);
static_assert(offsetof(MP_CONFIGURATION_TABLE_HEADER, ProductId) == 16);
static_assert(offsetof(MP_CONFIGURATION_TABLE_HEADER, OemTablePointer) == 28);
static_assert(offsetof(MP_CONFIGURATION_TABLE_HEADER, EntryCount) == 34);
static_assert(offsetof(MP_CONFIGURATION_TABLE_HEADER, LocalApicAddress) == 36);
static_assert(offsetof(MP_CONFIGURATION_TABLE_HEADER, ExtendedTableLength) == 40);
static_assert(offsetof(MP_CONFIGURATION_TABLE_HEADER, ExtendedTableChecksum) == 42);

// Base entry types (table 4-3) and their sizes.
constexpr UINT8 MP_ENTRY_PROCESSOR = 0;
constexpr UINT8 MP_ENTRY_BUS = 1;
constexpr UINT8 MP_ENTRY_IO_APIC = 2;
constexpr UINT8 MP_ENTRY_IO_INTERRUPT = 3;
constexpr UINT8 MP_ENTRY_LOCAL_INTERRUPT = 4;
constexpr UINT8 MP_PROCESSOR_ENTRY_LENGTH = 20;
constexpr UINT8 MP_BASE_ENTRY_LENGTH = 8;  // every other base entry

// CPU flags of a processor entry (table 4-5).
constexpr UINT8 MP_CPU_FLAG_ENABLED = 0x01;
constexpr UINT8 MP_CPU_FLAG_BOOT_PROCESSOR = 0x02;

// 4.3.1 Processor Entries
struct __attribute__((packed)) MP_PROCESSOR_ENTRY {
  UINT8 EntryType;
  UINT8 LocalApicId;
  UINT8 LocalApicVersion;
  UINT8 CpuFlags;
  UINT32 CpuSignature;
  UINT32 FeatureFlags;
  UINT8 Reserved[8];
};
static_assert(sizeof(MP_PROCESSOR_ENTRY) == MP_PROCESSOR_ENTRY_LENGTH);
static_assert(offsetof(MP_PROCESSOR_ENTRY, CpuFlags) == 3);
static_assert(offsetof(MP_PROCESSOR_ENTRY, CpuSignature) == 4);
static_assert(offsetof(MP_PROCESSOR_ENTRY, FeatureFlags) == 8);

// Extended entry types (chapter 5).
constexpr UINT8 MP_EXTENDED_SYSTEM_ADDRESS_SPACE_MAPPING = 0x80;
constexpr UINT8 MP_EXTENDED_BUS_HIERARCHY_DESCRIPTOR = 0x81;
constexpr UINT8 MP_EXTENDED_COMPATIBILITY_BUS_ADDRESS_SPACE_MODIFIER = 0x82;

// Section 4.3.2: bus entry. The bus type string is six characters, padded
// with spaces.
constexpr UINTN MP_BUS_TYPE_STRING_LENGTH = 6;
struct __attribute__((packed)) MP_BUS_ENTRY {
  UINT8 EntryType;
  UINT8 BusId;
  UINT8 BusTypeString[MP_BUS_TYPE_STRING_LENGTH];
};
static_assert(sizeof(MP_BUS_ENTRY) == MP_BASE_ENTRY_LENGTH);

// Section 4.3.3: I/O APIC entry.
constexpr UINT8 MP_IO_APIC_ENABLED = 0x01;
struct __attribute__((packed)) MP_IO_APIC_ENTRY {
  UINT8 EntryType;
  UINT8 IoApicId;
  UINT8 IoApicVersion;
  UINT8 IoApicFlags;
  UINT32 IoApicAddress;
};
static_assert(sizeof(MP_IO_APIC_ENTRY) == MP_BASE_ENTRY_LENGTH);
static_assert(offsetof(MP_IO_APIC_ENTRY, IoApicAddress) == 4);

// Sections 4.3.4 and 4.3.5: I/O and local interrupt assignment entries
// share one layout. Flags: polarity in bits 1:0, trigger mode in bits 3:2.
constexpr UINT8 MP_INTERRUPT_TYPE_INT = 0;
constexpr UINT8 MP_INTERRUPT_TYPE_NMI = 1;
constexpr UINT8 MP_INTERRUPT_TYPE_SMI = 2;
constexpr UINT8 MP_INTERRUPT_TYPE_EXTINT = 3;
// Destination that names every I/O APIC (I/O entries) or every local APIC
// (local entries).
constexpr UINT8 MP_ALL_APICS = 0xFF;
struct __attribute__((packed)) MP_INTERRUPT_ENTRY {
  UINT8 EntryType;
  UINT8 InterruptType;
  UINT16 Flags;
  UINT8 SourceBusId;
  UINT8 SourceBusIrq;
  UINT8 DestinationApicId;
  UINT8 DestinationInput;  // INTIN of an I/O APIC, LINTIN of a local APIC
};
static_assert(sizeof(MP_INTERRUPT_ENTRY) == MP_BASE_ENTRY_LENGTH);
static_assert(offsetof(MP_INTERRUPT_ENTRY, SourceBusId) == 4);

// Section 5.2: system address space mapping.
constexpr UINT8 MP_ADDRESS_TYPE_IO = 0;
constexpr UINT8 MP_ADDRESS_TYPE_MEMORY = 1;
constexpr UINT8 MP_ADDRESS_TYPE_PREFETCH = 2;
struct __attribute__((packed)) MP_SYSTEM_ADDRESS_SPACE_MAPPING_ENTRY {
  UINT8 EntryType;
  UINT8 EntryLength;
  UINT8 BusId;
  UINT8 AddressType;
  UINT64 AddressBase;
  UINT64 AddressLength;
};
static_assert(sizeof(MP_SYSTEM_ADDRESS_SPACE_MAPPING_ENTRY) == 20);
static_assert(offsetof(MP_SYSTEM_ADDRESS_SPACE_MAPPING_ENTRY, AddressBase) == 4);
static_assert(offsetof(MP_SYSTEM_ADDRESS_SPACE_MAPPING_ENTRY, AddressLength) == 12);

// Section 5.3: bus hierarchy descriptor.
constexpr UINT8 MP_BUS_INFORMATION_SUBTRACTIVE_DECODE = 0x01;
struct __attribute__((packed)) MP_BUS_HIERARCHY_DESCRIPTOR_ENTRY {
  UINT8 EntryType;
  UINT8 EntryLength;
  UINT8 BusId;
  UINT8 BusInformation;
  UINT8 ParentBus;
  UINT8 Reserved[3];
};
static_assert(sizeof(MP_BUS_HIERARCHY_DESCRIPTOR_ENTRY) == 8);

// Section 5.4: compatibility bus address space modifier.
constexpr UINT8 MP_ADDRESS_MODIFIER_ADD = 0;
constexpr UINT8 MP_ADDRESS_MODIFIER_SUBTRACT = 1;
constexpr UINT32 MP_PREDEFINED_RANGE_ISA_IO = 0;
constexpr UINT32 MP_PREDEFINED_RANGE_VGA_IO = 1;
struct __attribute__((packed)) MP_COMPATIBILITY_BUS_ADDRESS_SPACE_MODIFIER_ENTRY {
  UINT8 EntryType;
  UINT8 EntryLength;
  UINT8 BusId;
  UINT8 AddressModifier;
  UINT32 PredefinedRangeList;
};
static_assert(sizeof(MP_COMPATIBILITY_BUS_ADDRESS_SPACE_MODIFIER_ENTRY) == 8);

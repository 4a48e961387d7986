// BOARD_ACPI_DATA_PROTOCOL: what the board driver tells acpi_manager about
// the board's ACPI data. Only the members acpi_manager reads are named; the
// rest of the interface belongs to the board driver.
#pragma once

#include "uefi/base.h"

constexpr EFI_GUID BOARD_ACPI_DATA_PROTOCOL_GUID = MakeGuid("4FC0733F-6FD2-491B-A890-5374521BF48F");

// One record of the APIC PCI interrupt routing table (11 bytes): where the
// INTA..INTD pins of one PCI device are wired on the I/O APICs. A pin whose
// pair is {0, 0} is not routed.
struct __attribute__((packed)) BOARD_APIC_ROUTING_PIN {
  UINT8 IoApicInput;  // INTIN
  UINT8 IoApicId;
};
static_assert(sizeof(BOARD_APIC_ROUTING_PIN) == 2);

constexpr UINTN BOARD_APIC_ROUTING_PINS = 4;  // INTA, INTB, INTC, INTD

struct __attribute__((packed)) BOARD_APIC_ROUTING_ENTRY {
  UINT8 Bus;
  UINT8 Device;  // low 5 bits are the device number
  BOARD_APIC_ROUTING_PIN Pin[BOARD_APIC_ROUTING_PINS];
  UINT8 Reserved;
};
static_assert(sizeof(BOARD_APIC_ROUTING_ENTRY) == 11);
static_assert(offsetof(BOARD_APIC_ROUTING_ENTRY, Pin) == 2);

struct BOARD_ACPI_DATA_PROTOCOL {
  UINT8 Reserved0[0x28];
  // The board's DSDT: a complete ACPI table, description header included.
  const VOID* DsdtImage;
  UINT8 Reserved1[0x30];
  // The APIC PCI routing table and its size in bytes (a whole number of
  // BOARD_APIC_ROUTING_ENTRY records; a trailing partial record is not read).
  const BOARD_APIC_ROUTING_ENTRY* ApicRoutingTable;
  UINT16 ApicRoutingTableSize;
  UINT8 Reserved2[6];
};
static_assert(offsetof(BOARD_ACPI_DATA_PROTOCOL, DsdtImage) == 0x28);
static_assert(offsetof(BOARD_ACPI_DATA_PROTOCOL, ApicRoutingTable) == 0x60);
static_assert(offsetof(BOARD_ACPI_DATA_PROTOCOL, ApicRoutingTableSize) == 0x68);
static_assert(sizeof(BOARD_ACPI_DATA_PROTOCOL) == 0x70);

// PCI configuration access through the legacy port mechanism (address port
// 0xCF8, data ports 0xCFC-0xCFF), safe against interruption.
//
// Every access runs in a held-off section: the processor flags are saved and
// interrupts disabled, port 0xCF8 is saved, the address is written, the data
// port is accessed, the saved 0xCF8 value is written back, and interrupts are
// enabled again only if they were enabled on entry. So an interrupt handler
// or other code that is between its own write of 0xCF8 and its data access
// still completes correctly, and a read-modify-write is atomic on this
// processor.
#pragma once

#include "uefi/base.h"

namespace support {

// Location of a configuration register: bus << 20 | device << 15 |
// function << 12 | register. The port mechanism reaches only registers
// 0x00-0xFF; register bits 8-11 are ignored by these accessors.
using PCI_CFG_ADDRESS = UINT64;

constexpr PCI_CFG_ADDRESS PciCfgAddress(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Register) {
  return PCI_CFG_ADDRESS(Bus) << 20 | PCI_CFG_ADDRESS(Device & 0x1F) << 15 | PCI_CFG_ADDRESS(Function & 0x7) << 12 |
         (Register & 0xFFF);
}

inline constexpr UINT16 PCI_CONFIG_ADDRESS_PORT = 0xCF8;
inline constexpr UINT16 PCI_CONFIG_DATA_PORT = 0xCFC;
inline constexpr UINT32 PCI_CONFIG_ENABLE = 0x80000000;

// Value written to port 0xCF8 for Address: enable bit 31, bus in bits 23-16,
// device 15-11, function 10-8, the register's doubleword in 7-2.
constexpr UINT32 PciCfgPortAddress(PCI_CFG_ADDRESS Address) {
  return PCI_CONFIG_ENABLE | UINT32((Address >> 4) & 0x00FFFF00) | UINT32(Address & 0xFC);
}
// Data port of a byte and of a 16-bit access; 32-bit accesses use 0xCFC.
constexpr UINT16 PciCfgDataPort8(PCI_CFG_ADDRESS Address) { return UINT16(PCI_CONFIG_DATA_PORT + (Address & 3)); }
constexpr UINT16 PciCfgDataPort16(PCI_CFG_ADDRESS Address) { return UINT16(PCI_CONFIG_DATA_PORT + (Address & 2)); }

static_assert(PciCfgAddress(0, 31, 0, 0x02) == 0xF8002);
static_assert(PciCfgAddress(0, 31, 4, 0x04) == 0xFC004);
static_assert(PciCfgPortAddress(0xF8002) == 0x8000F800);
static_assert(PciCfgPortAddress(0xFC004) == 0x8000FC04);

UINT8 PciCfgRead8(PCI_CFG_ADDRESS Address);
UINT16 PciCfgRead16(PCI_CFG_ADDRESS Address);
UINT32 PciCfgRead32(PCI_CFG_ADDRESS Address);
// Writes Value and returns it.
UINT8 PciCfgWrite8(PCI_CFG_ADDRESS Address, UINT8 Value);
// Reads the byte, ORs Mask in and writes it back in one held-off section;
// returns the new byte.
UINT8 PciCfgOr8(PCI_CFG_ADDRESS Address, UINT8 Mask);
// The same for a 16-bit register.
UINT16 PciCfgOr16(PCI_CFG_ADDRESS Address, UINT16 Mask);

}  // namespace support

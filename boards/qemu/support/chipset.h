// The machine QEMU emulates as "pc" (i440FX host bridge, PIIX3 south bridge
// with the PIIX4 power-management function), as this board drives it.
#pragma once

#include "support/pci_config.h"

namespace qemu_board {

// PIIX3 PCI-to-ISA bridge, bus 0 device 1 function 0: PIRQ route control,
// one byte per PIRQ line A-D, the ISA interrupt in bits 3:0 (bit 7 set:
// not routed).
inline constexpr support::PCI_CFG_ADDRESS kPirqRouteControl = support::PciCfgAddress(0, 1, 0, 0x60);
inline constexpr UINTN kPirqLines = 4;

// The interrupt each PIRQ line is routed to (ISA IRQ n is I/O APIC input n),
// as the DSDT's _PRT and the MP table's routing describe it.
inline constexpr UINT8 kPirqInterrupt[kPirqLines] = {10, 10, 11, 11};

// The PIRQ line an interrupt pin (0 = INTA) of a device on bus 0 drives:
// the bridge rotates the pins by the device number.
constexpr UINTN PirqLineOf(UINT8 Device, UINT8 Pin) { return (UINTN(Device) + Pin + kPirqLines - 1) % kPirqLines; }
static_assert(PirqLineOf(1, 0) == 0);
static_assert(PirqLineOf(2, 3) == 0);
static_assert(PirqLineOf(4, 0) == 3);

// PIIX4 power management, bus 0 device 1 function 3: the I/O base of the
// ACPI registers (PMBA, bit 0 reads as 1) and their decode enable (PMREGMISC
// bit 0).
inline constexpr support::PCI_CFG_ADDRESS kPmBase = support::PciCfgAddress(0, 1, 3, 0x40);
inline constexpr support::PCI_CFG_ADDRESS kPmRegMisc = support::PciCfgAddress(0, 1, 3, 0x80);
inline constexpr UINT8 kPmIoEnable = 0x01;

// Where the platform's FADT places the PM1a event block; the PM1a control
// block and the PM timer sit at the offsets the PIIX4 gives them.
inline constexpr UINT16 kPmIoBase = 0x1800;
inline constexpr UINT16 kPm1aControl = kPmIoBase + 0x04;
inline constexpr UINT16 kPm1ControlSciEnable = 0x0001;

// The I/O APIC of the machine.
inline constexpr UINT64 kIoApicBase = 0xFEC00000;

// Moves the ACPI registers to the addresses the platform's FADT names,
// enters ACPI mode (the PIIX4 has no SMI handler here to do it on the
// FADT's enable command) and routes the PIRQ lines.
void ProgramChipset();

// ID of the I/O APIC, read from its register window.
UINT8 IoApicId();

}  // namespace qemu_board

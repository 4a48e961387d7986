// BOARD_ACPI_DATA_PROTOCOL for the QEMU board: its DSDT and the APIC
// routing of the PCI interrupt pins on bus 0.
#pragma once

#include "uefi/protocols/board_acpi_data.h"

namespace qemu_board {

// Fills the protocol instance (the routing follows the PIRQ programming of
// ProgramChipset, to the I/O APIC with IoApicId) and returns it.
BOARD_ACPI_DATA_PROTOCOL* BoardAcpiData(UINT8 IoApicId);

}  // namespace qemu_board

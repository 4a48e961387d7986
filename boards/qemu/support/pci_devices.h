// The PCI view the platform's PCI drivers give on a PI firmware, as far as
// acpi_manager's MP table reads it: EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL for the
// one root bridge (its bus range, I/O and memory windows, as the DSDT's
// PCI0._CRS gives them, and its ISA and VGA decoding) and
// EFI_PCI_IO_PROTOCOL on a handle of each function of bus 0 (configuration
// reads and writes, its location).
#pragma once

#include "uefi/system_table.h"

namespace qemu_board {

// Installs the root bridge and one handle for each present function of bus
// 0; the status of the root bridge's installation.
EFI_STATUS InstallPciDevices(EFI_BOOT_SERVICES* BootServices);

}  // namespace qemu_board

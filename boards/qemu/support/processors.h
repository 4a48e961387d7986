// PROCESSOR_INFO_PROTOCOL for the QEMU board: one record for each processor
// QEMU reports in the interrupt controller table it hands the firmware (the
// MADT in the configuration table when this driver starts).
#pragma once

#include "uefi/protocols/processor_info.h"
#include "uefi/system_table.h"

namespace qemu_board {

// Reads the processors from SystemTable's ACPI tables (the boot processor
// alone when there are none) and returns the filled protocol instance.
PROCESSOR_INFO_PROTOCOL* ProcessorInfo(const EFI_SYSTEM_TABLE* SystemTable);

}  // namespace qemu_board

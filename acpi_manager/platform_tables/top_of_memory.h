// The top of system memory below 4 GiB, as the firmware's memory map shows
// it at the moment of asking: where the board's DSDT lets the PCI host
// bridge's memory window begin (its name TOPM).
#pragma once

#include "uefi/system_table.h"

namespace acpi_manager {

// One past the last byte of the highest memory-map range below 4 GiB that
// holds system memory (a range reaching past 4 GiB counts up to 4 GiB).
// System memory is every range the operating system finds as memory,
// firmware or ACPI data, NVS, persistent or unusable RAM; reserved ranges,
// memory-mapped I/O and types this firmware does not know are not.
// EFI_SUCCESS and *Top; EFI_NOT_FOUND when no such range lies below 4 GiB;
// EFI_OUT_OF_RESOURCES or GetMemoryMap's error when the map cannot be read.
EFI_STATUS FindTopOfLowMemory(UINT64* Top);

}  // namespace acpi_manager

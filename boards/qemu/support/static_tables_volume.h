// A firmware volume holding one file, the platform's static ACPI tables
// (ACPI_TABLE_FILE_GUID), whose raw sections are the board's SSDTs.
#pragma once

#include "uefi/protocols/firmware_volume2.h"

namespace qemu_board {

EFI_FIRMWARE_VOLUME2_PROTOCOL* StaticTablesVolume();

}  // namespace qemu_board

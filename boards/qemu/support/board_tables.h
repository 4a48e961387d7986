// The board's ACPI tables, compiled from boards/qemu/acpi/*.asl and built
// into the image (generated source: board_tables.cpp in the build tree).
#pragma once

#include "uefi/base.h"

namespace qemu_board {

struct BoardTable {
  const UINT8* Bytes;
  UINTN Size;
};

// The DSDT handed over by BOARD_ACPI_DATA_PROTOCOL.
extern const BoardTable kDsdt;
// The static tables file of the firmware volume: one raw section each.
extern const BoardTable kStaticTables[];
extern const UINTN kStaticTableCount;

}  // namespace qemu_board

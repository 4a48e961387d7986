// The legacy BIOS region 0xE0000-0xFFFFF as EFI_LEGACY_BIOS_PROTOCOL hands
// it out: the i440FX's programmable attribute map (PAM) registers make it
// read/write RAM, and GetLegacyRegion gives out space in it from the bottom
// of the segment asked for, where an operating system scanning for the MP
// floating pointer looks first. Only GetLegacyRegion and CopyLegacyRegion
// are provided; the other members report EFI_UNSUPPORTED (or FALSE).
#pragma once

#include "uefi/protocols/legacy_bios.h"

namespace qemu_board {

// Opens the region as RAM and returns the protocol instance.
EFI_LEGACY_BIOS_PROTOCOL* LegacyBios();

}  // namespace qemu_board

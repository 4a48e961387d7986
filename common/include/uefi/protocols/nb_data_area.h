// NB_DATA_AREA_PROTOCOL: published by the owner of the graphics data area
// it shares with the north-bridge driver. The interface holds the address of
// the area; the offsets below are the fields the north bridge fills.
#pragma once

#include "uefi/base.h"

inline constexpr EFI_GUID NB_DATA_AREA_PROTOCOL_GUID = MakeGuid("3DC21D75-DE0E-4300-A0AA-19C41C0CF3DF");

struct NB_DATA_AREA_PROTOCOL {
  UINT8* Area;
};
static_assert(sizeof(NB_DATA_AREA_PROTOCOL) == 8);

// Offsets in the area (multi-byte fields little-endian, unaligned).
inline constexpr UINTN kNbDataAreaOutputFlags = 0x10;         // UINT8
inline constexpr UINTN kNbDataAreaOutputCount = 0x15;         // UINT8: entries of the output list
inline constexpr UINTN kNbDataAreaOutputList = 0x16;          // UINT32 each, ACPI output-device identifiers
inline constexpr UINTN kNbDataAreaOutputListEntries = 8;
inline constexpr UINTN kNbDataAreaDisplayEnable = 0x7A;       // UINT8
inline constexpr UINTN kNbDataAreaSetupOption = 0x85;         // UINT8
static_assert(kNbDataAreaOutputList + 4 * (kNbDataAreaOutputListEntries - 1) == 0x32);
// The fields above end here; an area is at least this long.
inline constexpr UINTN kNbDataAreaMinimumSize = kNbDataAreaSetupOption + 1;

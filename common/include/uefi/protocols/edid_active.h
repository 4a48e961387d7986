// EFI_EDID_ACTIVE_PROTOCOL (UEFI 2.9, section 12.9): the EDID of the display
// the graphics output is active on.
#pragma once

#include "uefi/base.h"

inline constexpr EFI_GUID EFI_EDID_ACTIVE_PROTOCOL_GUID = MakeGuid("BD8C1056-9F36-44EC-92A8-A6337F817986");

struct EFI_EDID_ACTIVE_PROTOCOL {
  UINT32 SizeOfEdid;
  UINT8* Edid;
};
static_assert(sizeof(EFI_EDID_ACTIVE_PROTOCOL) == 16);
static_assert(offsetof(EFI_EDID_ACTIVE_PROTOCOL, Edid) == 8);

// VESA E-EDID 1.3/1.4: the base block, and the first detailed timing
// descriptor in it with the active sizes (low eight bits in one byte, the
// upper four in the upper nibble of another).
inline constexpr UINT32 kEdidBaseBlockSize = 128;
inline constexpr UINTN kEdidFirstDetailedTiming = 0x36;
inline constexpr UINTN kEdidHorizontalActiveLow = kEdidFirstDetailedTiming + 2;   // 0x38
inline constexpr UINTN kEdidHorizontalActiveHigh = kEdidFirstDetailedTiming + 4;  // 0x3A, upper nibble
inline constexpr UINTN kEdidVerticalActiveLow = kEdidFirstDetailedTiming + 5;     // 0x3B
inline constexpr UINTN kEdidVerticalActiveHigh = kEdidFirstDetailedTiming + 7;    // 0x3D, upper nibble
static_assert(kEdidHorizontalActiveHigh == 0x3A && kEdidVerticalActiveLow == 0x3B && kEdidVerticalActiveHigh == 0x3D);

// NB_SETUP_DATA: the north bridge's private setup record (703 bytes,
// packed), built from "Setup" by the driver's setup-hook list.
#pragma once

#include "uefi/base.h"

namespace northbridge {

struct __attribute__((packed)) NB_SETUP_DATA {
  UINT32 Signature;  // "NBSD"
  UINT8 Reserved004[0x7A - 4];
  UINT8 FinishedFlag;  // set to 0 by FinishNorthbridgeSetup
  UINT8 Reserved07B[0xBF - 0x7B];
  UINT8 DataAreaOption;  // copied into the graphics data area
  UINT8 Reserved0C0[0x1BF - 0xC0];
  UINT8 MemoryCeilingOption;  // 0: automatic; else selects the window below 4 GiB
  UINT8 Reserved1C0[703 - 0x1C0];
};
inline constexpr UINTN kNbSetupDataSize = 703;
static_assert(sizeof(NB_SETUP_DATA) == kNbSetupDataSize);
static_assert(offsetof(NB_SETUP_DATA, FinishedFlag) == 122);
static_assert(offsetof(NB_SETUP_DATA, DataAreaOption) == 191);
static_assert(offsetof(NB_SETUP_DATA, MemoryCeilingOption) == 447);

// "NBSD" as a little-endian UINT32.
inline constexpr UINT32 kNbSetupDataSignature = 0x4453424E;

// Defaults, and the "Setup" positions the fields are copied from.
inline constexpr UINT8 kDataAreaOptionDefault = 1;
inline constexpr UINT8 kMemoryCeilingOptionDefault = 0;
inline constexpr UINTN kSetupDataAreaOption = 1947;         // 0x79B
inline constexpr UINTN kSetupMemoryCeilingOption = 2155;    // 0x86B

}  // namespace northbridge

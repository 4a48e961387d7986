// The driver's EFI_LEGACY_8259_PROTOCOL: the cascaded 8259 pair and the
// edge/level control registers, with a mask and trigger set per mode.
#pragma once

#include "uefi/protocols/legacy_8259.h"

namespace southbridge {

// The one source of truth for masks and triggers: the hardware is written,
// never read back.
struct LEGACY_8259_STATE {
  UINT8 MasterBase;
  UINT8 SlaveBase;
  UINT8 Mode;               // EFI_8259_MODE
  UINT16 Mask[2];           // per mode; bit n set = IRQ n masked
  UINT16 EdgeLevel[2];      // per mode; bit n set = IRQ n level-triggered
};
extern LEGACY_8259_STATE Legacy8259State;
extern EFI_LEGACY_8259_PROTOCOL gLegacy8259;

// Vector bases and the start-up setting of the controller.
inline constexpr UINT8 kStartupMasterBase = 0x58;
inline constexpr UINT8 kStartupSlaveBase = 0x70;
inline constexpr UINT16 kAllIrqsMasked = 0xFFFF;
inline constexpr UINT16 kAllIrqsEdge = 0x0000;

}  // namespace southbridge

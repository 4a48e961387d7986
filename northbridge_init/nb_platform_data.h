// NB_PLATFORM_DATA: the value of "NBPlatformData" (17 bytes, packed), facts
// about the host bridge, graphics, PCH, memory and processor for other
// firmware components.
#pragma once

#include "support/setup_variable.h"

namespace northbridge {

struct __attribute__((packed)) NB_PLATFORM_DATA {
  UINT8 Reserved[3];
  UINT8 HostBridgeFeatureA;  // 1 when host-bridge register 0xE4 bit 11 is 0
  UINT8 GraphicsPresent;     // 1 when bus 0, device 2, function 0 answers
  UINT8 GraphicsCondition;   // Secure Boot on, or the setup condition; 0 without graphics
  UINT8 PchNotLp;            // 1 unless the PCH is the LP series
  UINT8 HostBridgeFeatureB;  // 1 when host-bridge register 0xE4 bit 23 is 0
  UINT8 HostBridgeCategory;  // 1, 2 or 4
  UINT8 Profile2Defined;     // of the selected memory channel
  UINT8 Profile3Defined;
  UINT8 MemoryInfoByte;      // memory-information HOB data byte 0x03
  UINT16 ProcessorModel;     // CPUID 1 EAX & 0x3FF0
  UINT16 ProcessorFamily;    // (CPUID 1 EAX >> 16) & 0x0FFF
  UINT8 ProcessorStepping;   // CPUID 1 EAX & 0x0F
};
static_assert(sizeof(NB_PLATFORM_DATA) == 17);
static_assert(offsetof(NB_PLATFORM_DATA, HostBridgeFeatureA) == 0x03);
static_assert(offsetof(NB_PLATFORM_DATA, HostBridgeCategory) == 0x08);
static_assert(offsetof(NB_PLATFORM_DATA, MemoryInfoByte) == 0x0B);
static_assert(offsetof(NB_PLATFORM_DATA, ProcessorModel) == 0x0C);
static_assert(offsetof(NB_PLATFORM_DATA, ProcessorFamily) == 0x0E);
static_assert(offsetof(NB_PLATFORM_DATA, ProcessorStepping) == 0x10);

// "NBPlatformData": vendor SETUP_VARIABLE_GUID, boot-service access only.
inline constexpr const CHAR16* kNbPlatformDataVariableName = u"NBPlatformData";

}  // namespace northbridge

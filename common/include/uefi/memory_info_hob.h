// The memory-information hand-off block the memory initialisation of the
// earlier boot phase leaves behind: a GUID-extension HOB named
// MEMORY_INFO_HOB_GUID whose data (after the 24-byte GUID HOB header) holds,
// among fields no driver here reads, the active timing-profile index and per
// memory channel four timing profiles and two module records.
#pragma once

#include "uefi/hob.h"

inline constexpr EFI_GUID MEMORY_INFO_HOB_GUID = MakeGuid("9B2071D4-B054-4E0C-8D09-11CF8B9F0323");

inline constexpr UINTN kMemoryInfoProfiles = 4;
inline constexpr UINTN kMemoryInfoModules = 2;
inline constexpr UINTN kMemoryInfoChannels = 2;
inline constexpr UINT8 kMemoryModulePresent = 2;

// One timing profile of a channel (42 bytes); Defined is non-zero when the
// profile exists. The timing fields are named by their offsets.
struct __attribute__((packed)) MEMORY_TIMING_PROFILE {
  UINT32 Defined;
  UINT8 Reserved04[2];
  UINT8 Timing06;
  UINT8 Reserved07;
  UINT8 Timing08;
  UINT8 Reserved09;
  UINT16 Timing0A;
  UINT16 Timing0C;
  UINT8 Timing0E;
  UINT8 Reserved0F;
  UINT16 Timing10;
  UINT16 Timing12;
  UINT8 Reserved14[6];
  UINT8 Timing1A;
  UINT8 Reserved1B[5];
  UINT8 Timing20;
  UINT8 Reserved21;
  UINT8 Timing22;
  UINT8 Reserved23;
  UINT8 Timing24;
  UINT8 Reserved25[5];
};
static_assert(sizeof(MEMORY_TIMING_PROFILE) == 42);
static_assert(offsetof(MEMORY_TIMING_PROFILE, Timing06) == 0x06);
static_assert(offsetof(MEMORY_TIMING_PROFILE, Timing08) == 0x08);
static_assert(offsetof(MEMORY_TIMING_PROFILE, Timing0A) == 0x0A);
static_assert(offsetof(MEMORY_TIMING_PROFILE, Timing0C) == 0x0C);
static_assert(offsetof(MEMORY_TIMING_PROFILE, Timing0E) == 0x0E);
static_assert(offsetof(MEMORY_TIMING_PROFILE, Timing10) == 0x10);
static_assert(offsetof(MEMORY_TIMING_PROFILE, Timing12) == 0x12);
static_assert(offsetof(MEMORY_TIMING_PROFILE, Timing1A) == 0x1A);
static_assert(offsetof(MEMORY_TIMING_PROFILE, Timing20) == 0x20);
static_assert(offsetof(MEMORY_TIMING_PROFILE, Timing22) == 0x22);
static_assert(offsetof(MEMORY_TIMING_PROFILE, Timing24) == 0x24);

// One memory module (DIMM) record (61 bytes); Status 2 means present.
struct __attribute__((packed)) MEMORY_MODULE_RECORD {
  UINT8 Status;
  UINT8 Reserved[60];
};
static_assert(sizeof(MEMORY_MODULE_RECORD) == 0x3D);

// One channel: its profiles, then its module records (0x125 bytes).
struct __attribute__((packed)) MEMORY_CHANNEL_INFO {
  MEMORY_TIMING_PROFILE Profiles[kMemoryInfoProfiles];
  MEMORY_MODULE_RECORD Modules[kMemoryInfoModules];
  UINT8 Reserved[3];
};
static_assert(sizeof(MEMORY_CHANNEL_INFO) == 0x125);
static_assert(offsetof(MEMORY_CHANNEL_INFO, Modules) == 0xA8);

// The HOB's data.
struct __attribute__((packed)) MEMORY_INFO_HOB_DATA {
  UINT8 Reserved00[3];
  UINT8 PlatformByte;  // copied into the north bridge's platform data
  UINT8 Reserved04[10];
  UINT8 ProfileIndex;  // the active timing profile, 0-3
  UINT8 Reserved0F[0x27];
  MEMORY_CHANNEL_INFO Channels[kMemoryInfoChannels];
};
static_assert(offsetof(MEMORY_INFO_HOB_DATA, PlatformByte) == 0x03);
static_assert(offsetof(MEMORY_INFO_HOB_DATA, ProfileIndex) == 0x0E);
static_assert(offsetof(MEMORY_INFO_HOB_DATA, Channels) == 0x36);
static_assert(offsetof(MEMORY_INFO_HOB_DATA, Channels) + offsetof(MEMORY_CHANNEL_INFO, Modules) == 0xDE);
static_assert(sizeof(MEMORY_INFO_HOB_DATA) == 0x36 + 2 * 0x125);

// Offset of a profile, and of a module record, in the HOB's data.
constexpr UINTN MemoryProfileOffset(UINTN Channel, UINTN Profile) {
  return offsetof(MEMORY_INFO_HOB_DATA, Channels) + Channel * sizeof(MEMORY_CHANNEL_INFO) +
         Profile * sizeof(MEMORY_TIMING_PROFILE);
}
constexpr UINTN MemoryModuleOffset(UINTN Channel, UINTN Module) {
  return offsetof(MEMORY_INFO_HOB_DATA, Channels) + Channel * sizeof(MEMORY_CHANNEL_INFO) +
         offsetof(MEMORY_CHANNEL_INFO, Modules) + Module * sizeof(MEMORY_MODULE_RECORD);
}
static_assert(MemoryProfileOffset(1, 1) == 0x36 + 0x125 + 42);
static_assert(MemoryModuleOffset(1, 1) == 0xDE + 0x125 + 0x3D);

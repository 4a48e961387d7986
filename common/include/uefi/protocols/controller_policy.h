// CONTROLLER_POLICY_PROTOCOL: a platform driver's list of controllers with a
// policy value each. Only the entry count (offset 8) and the pointer to the
// array of entry pointers (offset 16) are known here.
#pragma once

#include "uefi/device_path.h"

constexpr EFI_GUID CONTROLLER_POLICY_PROTOCOL_GUID = MakeGuid("5859CB76-6BEF-468A-BE2D-B3DD1A27F012");

// One controller: a policy value and the controller's device path.
struct CONTROLLER_POLICY_ENTRY {
  UINT64 Value;
  const EFI_DEVICE_PATH_PROTOCOL* DevicePath;
};
static_assert(sizeof(CONTROLLER_POLICY_ENTRY) == 16);

struct CONTROLLER_POLICY_PROTOCOL {
  UINT64 Reserved;
  UINT8 EntryCount;
  UINT8 Reserved2[7];
  const CONTROLLER_POLICY_ENTRY** Entries;
};
static_assert(offsetof(CONTROLLER_POLICY_PROTOCOL, EntryCount) == 8);
static_assert(offsetof(CONTROLLER_POLICY_PROTOCOL, Entries) == 16);
static_assert(sizeof(CONTROLLER_POLICY_PROTOCOL) == 24);

// The south bridge's option-state protocols: whether the option that
// "Setup" gates may be used. SB_OPTION_BLOCKED_PROTOCOL is a marker with no
// interface, present only when the option is blocked;
// SB_OPTION_STATE_PROTOCOL carries the state record.
#pragma once

#include "uefi/base.h"

constexpr EFI_GUID SB_OPTION_BLOCKED_PROTOCOL_GUID = MakeGuid("99D5757C-D906-11E0-8D78-8DE44824019B");
constexpr EFI_GUID SB_OPTION_STATE_PROTOCOL_GUID = MakeGuid("17706D27-83FE-4770-875F-4CEF4CB8F63D");

struct __attribute__((packed)) SB_OPTION_STATE {
  UINT8 Blocked;  // 1: the option is not allowed
  UINT8 Allowed;  // always the complement of Blocked
};
static_assert(sizeof(SB_OPTION_STATE) == 2);
static_assert(offsetof(SB_OPTION_STATE, Allowed) == 1);

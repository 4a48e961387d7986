// SETUP_OPTION_QUERY_PROTOCOL: answers questions about setup options. Only
// its second member, QueryOption (no arguments, a byte), is used here; the
// first member's form is not relied on.
#pragma once

#include "uefi/base.h"

inline constexpr EFI_GUID SETUP_OPTION_QUERY_PROTOCOL_GUID = MakeGuid("B42B8D12-2ACB-499A-A920-DD5BE6CF09B1");

using SETUP_OPTION_QUERY_OPTION = UINT8(EFIAPI*)();

struct SETUP_OPTION_QUERY_PROTOCOL {
  VOID* Reserved;
  SETUP_OPTION_QUERY_OPTION QueryOption;
};
static_assert(sizeof(SETUP_OPTION_QUERY_PROTOCOL) == 16);
static_assert(offsetof(SETUP_OPTION_QUERY_PROTOCOL, QueryOption) == 8);

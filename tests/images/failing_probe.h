// What the failing probe image registers before its start fails.
#pragma once

#include "uefi/base.h"

inline constexpr EFI_GUID FAILING_PROBE_PROTOCOL_GUID = MakeGuid("3C1F6E0B-7A54-4D2E-9B18-6E2D0C4F8A31");
inline constexpr EFI_GUID FAILING_PROBE_WATCHED_GUID = MakeGuid("3C1F6E0B-7A54-4D2E-9B18-6E2D0C4F8A32");
inline constexpr EFI_GUID FAILING_PROBE_TABLE_GUID = MakeGuid("3C1F6E0B-7A54-4D2E-9B18-6E2D0C4F8A33");

struct FAILING_PROBE_PROTOCOL {
  UINT32* Calls;  // how often one of its notifications ran
};

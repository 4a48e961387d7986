// VARIABLE_LOCK_REQUEST_PROTOCOL: produced by the platform's variable
// service; asks it to refuse later writes of one variable.
#pragma once

#include "uefi/base.h"

inline constexpr EFI_GUID VARIABLE_LOCK_REQUEST_PROTOCOL_GUID = MakeGuid("CD3D0A05-9E24-437C-A891-1EE053DB7638");

struct VARIABLE_LOCK_REQUEST_PROTOCOL;

using VARIABLE_LOCK_REQUEST_TO_LOCK = EFI_STATUS(EFIAPI*)(VARIABLE_LOCK_REQUEST_PROTOCOL* This,
                                                           const CHAR16* VariableName, const EFI_GUID* VendorGuid);

struct VARIABLE_LOCK_REQUEST_PROTOCOL {
  VARIABLE_LOCK_REQUEST_TO_LOCK RequestToLock;
};
static_assert(sizeof(VARIABLE_LOCK_REQUEST_PROTOCOL) == 8);

// The SDT protocol's live handles: every handle given out and not yet
// closed. A handle is looked up here before anything behind it is read, so a
// stale, foreign or forged pointer is refused without being dereferenced.
// Adding, finding and removing take constant time on average, however many
// handles a caller holds open.
#pragma once

#include "uefi/base.h"

namespace acpi_manager {

// EFI_SUCCESS, or EFI_OUT_OF_RESOURCES when the registry cannot grow (the
// handle is then not registered).
EFI_STATUS RegisterSdtHandle(const VOID* Handle);

bool IsLiveSdtHandle(const VOID* Handle);

// Forgets a live handle; an unknown one is ignored.
VOID ForgetSdtHandle(const VOID* Handle);

}  // namespace acpi_manager

// The hook list that turns "Setup" into a driver's private setup record.
// Each driver has its own null-terminated list; one runner serves them all.
#pragma once

#include "support/setup_variable.h"

namespace support {

// A hook: fills its part of Record from Setup. Setup.Bytes may be null (the
// variable could not be read): the hook then leaves its defaults. A hook reads
// only the positions Setup holds. PhaseFlag is FALSE in every caller today.
using SETUP_HOOK = VOID (*)(EFI_RUNTIME_SERVICES* Services, VOID* Record, const SETUP_IMAGE& Setup,
                            BOOLEAN PhaseFlag);

// Calls each hook of HookList in order, up to the terminating null, with the
// arguments unchanged.
VOID RunSetupHooks(const SETUP_HOOK* HookList, EFI_RUNTIME_SERVICES* Services, VOID* Record,
                   const SETUP_IMAGE& Setup, BOOLEAN PhaseFlag);

// Copies the "Setup" byte at Position into Field when the image holds it;
// otherwise Field keeps its value.
inline VOID CopySetupByte(const SETUP_IMAGE& Setup, UINTN Position, UINT8& Field) {
  if (Setup.Holds(Position)) Field = Setup.Bytes[Position];
}

}  // namespace support

#include "support/setup_hooks.h"

namespace support {

VOID RunSetupHooks(const SETUP_HOOK* HookList, EFI_RUNTIME_SERVICES* Services, VOID* Record,
                   const SETUP_IMAGE& Setup, BOOLEAN PhaseFlag) {
  for (const SETUP_HOOK* hook = HookList; *hook != nullptr; ++hook) (*hook)(Services, Record, Setup, PhaseFlag);
}

}  // namespace support

#include "support/setup_variable.h"

namespace support {

SETUP_IMAGE ReadSetupVariable(EFI_RUNTIME_SERVICES* Services, UINT8 (&Buffer)[kSetupVariableSize]) {
  UINTN size = sizeof Buffer;
  EFI_STATUS status = Services->GetVariable(kSetupVariableName, &SETUP_VARIABLE_GUID, nullptr, &size, Buffer);
  if (EFI_ERROR(status) || size > sizeof Buffer) return {nullptr, 0};
  return {Buffer, size};
}

}  // namespace support

// Entries of the S3 boot script, through the board's save-state service.
#include "southbridge.h"

namespace southbridge {

EFI_STATUS RecordBootScriptWrite(UINTN OpCode, EFI_BOOT_SCRIPT_WIDTH Width, UINT64 Address, const VOID* Value) {
  EFI_S3_SAVE_STATE_PROTOCOL* s3 = gSouthbridge.S3SaveState;
  if (s3 == nullptr) return EFI_NOT_FOUND;
  constexpr UINTN kOneValue = 1;
  return s3->Write(s3, OpCode, Width, Address, kOneValue, Value);
}

}  // namespace southbridge

#include "dxesim/reset.h"

#include "dxesim/variables.h"

namespace dxesim {
ResetRecorder::ResetRecorder(Platform& platform) : platform_(platform) {}

ResetRecorder::~ResetRecorder() = default;

void ResetRecorder::Reset(const ServiceCall& call, EFI_RESET_TYPE type, EFI_STATUS status, UINTN data_size,
                          const VOID* data) {
  if (type > EfiResetPlatformSpecific) call.Fault("unknown ResetType " + std::to_string(type));
  if (data_size != 0 && data == nullptr) call.Fault("null ResetData with DataSize " + std::to_string(data_size));
  resets_.push_back({type, status, data_size, call.caller});
  // What the boot wrote to non-volatile variables is in the store before
  // the machine goes down.
  platform_.variables().Flush();
  // Whatever the type, the machine does not come back to the caller.
  throw ResetException{type};
}

}  // namespace dxesim

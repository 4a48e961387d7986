// ResetSystem, recorded as the end of a boot.
#pragma once

#include "dxesim/platform.h"

namespace dxesim {

class ResetRecorder {
 public:
  explicit ResetRecorder(Platform& platform);
  ~ResetRecorder();
  // Puts this subsystem's services into the runtime services table.
  void FillRuntimeServices(EFI_RUNTIME_SERVICES& rt);

 private:
  Platform& platform_;
};

}  // namespace dxesim

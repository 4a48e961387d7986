// Events, event groups, timers on the simulated clock and the TPL.
#pragma once

#include "dxesim/platform.h"

namespace dxesim {

class EventCore {
 public:
  explicit EventCore(Platform& platform);
  ~EventCore();
  // Puts this subsystem's services into the boot services table.
  void FillBootServices(EFI_BOOT_SERVICES& bs);

 private:
  Platform& platform_;
};

}  // namespace dxesim

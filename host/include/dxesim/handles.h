// The handle and protocol database and protocol notifications.
#pragma once

#include "dxesim/platform.h"

namespace dxesim {

class HandleDatabase {
 public:
  explicit HandleDatabase(Platform& platform);
  ~HandleDatabase();
  // Puts this subsystem's services into the boot services table.
  void FillBootServices(EFI_BOOT_SERVICES& bs);

 private:
  Platform& platform_;
};

}  // namespace dxesim

// The system configuration table.
#pragma once

#include "dxesim/platform.h"

namespace dxesim {

class ConfigurationTable {
 public:
  explicit ConfigurationTable(Platform& platform);
  ~ConfigurationTable();
  // Puts this subsystem's services into the boot services table.
  void FillBootServices(EFI_BOOT_SERVICES& bs);

 private:
  Platform& platform_;
};

}  // namespace dxesim

// UEFI variables, non-volatile ones kept in a store file between boots.
#pragma once

#include "dxesim/platform.h"

namespace dxesim {

class VariableStore {
 public:
  VariableStore(Platform& platform, const std::filesystem::path& store);
  ~VariableStore();
  // Puts this subsystem's services into the runtime services table.
  void FillRuntimeServices(EFI_RUNTIME_SERVICES& rt);

 private:
  Platform& platform_;
};

}  // namespace dxesim

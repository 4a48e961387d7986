// The board's hardware: port bus, PCI configuration space, MMIO regions, CPUID, interrupt flag.
#pragma once

#include "dxesim/platform.h"

namespace dxesim {

class HardwareModel {
 public:
  explicit HardwareModel(Platform& platform);
  ~HardwareModel();


 private:
  Platform& platform_;
};

}  // namespace dxesim

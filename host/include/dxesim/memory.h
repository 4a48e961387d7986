// Simulated physical memory: pages and pool by memory type, the memory map, fault checks, poisoning, leak report, injected failures.
#pragma once

#include "dxesim/platform.h"

namespace dxesim {

class PhysicalMemory {
 public:
  PhysicalMemory(Platform& platform, std::uint64_t ram_top);
  ~PhysicalMemory();
  // Puts this subsystem's services into the boot services table.
  void FillBootServices(EFI_BOOT_SERVICES& bs);

 private:
  Platform& platform_;
};

}  // namespace dxesim

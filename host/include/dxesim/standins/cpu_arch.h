// Stand-in for the processor driver's EFI_CPU_ARCH_PROTOCOL: one timer
// (index 0) that advances with each read and has a fixed period, the
// interrupt flag of the hardware model, and caches that need no flushing.
// It can be installed before or after the drivers start.
#pragma once

#include <cstdint>

#include "dxesim/platform.h"
#include "uefi/protocols/cpu_arch.h"

namespace dxesim::standins {

class CpuArch {
 public:
  explicit CpuArch(std::uint64_t timer_period_fs);
  CpuArch(const CpuArch&) = delete;
  CpuArch& operator=(const CpuArch&) = delete;

  EFI_CPU_ARCH_PROTOCOL* protocol() { return &instance_.protocol; }
  EFI_HANDLE handle() const { return handle_; }
  // GetTimerValue answers this status when it is an error.
  void FailTimerWith(EFI_STATUS status) { fail_timer_with_ = status; }
  unsigned timer_reads() const { return timer_reads_; }

 private:
  friend struct CpuArchServices;
  friend CpuArch& InstallCpuArch(Platform&, std::uint64_t);
  struct Instance {
    EFI_CPU_ARCH_PROTOCOL protocol;
    CpuArch* self;
  };
  Instance instance_{};
  EFI_HANDLE handle_ = nullptr;
  std::uint64_t period_fs_;
  std::uint64_t counter_ = 0;
  EFI_STATUS fail_timer_with_ = EFI_SUCCESS;
  unsigned timer_reads_ = 0;
};

// Installs the protocol on a new handle (protocol notifications run).
//   timer_period_fs: length of one tick of timer 0 in femtoseconds (e.g.
//                    416667 for a 2.4 GHz time-stamp counter).
CpuArch& InstallCpuArch(Platform& platform, std::uint64_t timer_period_fs);

}  // namespace dxesim::standins

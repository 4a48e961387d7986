// ResetSystem, recorded as the end of a boot, and the other runtime services
// of the platform's clock (the time services and the high monotonic count).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "dxesim/platform.h"

namespace dxesim {

// Thrown by ResetSystem after it is recorded: a reset does not return to its
// caller. The image loader and the boot sequencer catch it and end the boot.
struct ResetException {
  EFI_RESET_TYPE type;
};

class ResetRecorder {
 public:
  struct ResetRecord {
    EFI_RESET_TYPE type;
    EFI_STATUS status;
    std::size_t data_size;
    std::string caller;
  };

  explicit ResetRecorder(Platform& platform);
  ~ResetRecorder();
  // Puts this subsystem's services into the runtime services table.
  void FillRuntimeServices(EFI_RUNTIME_SERVICES& rt);

  const std::vector<ResetRecord>& Resets() const { return resets_; }

  // The real-time clock: it starts at a fixed date and does not run on its
  // own (the simulation has no wall clock); SetTime moves it.
  static constexpr EFI_TIME kStartTime = {2024, 3, 14, 9, 30, 0, 0, 0, 0, 0, 0};
  const EFI_TIME& Time() const { return time_; }

  // Services behind the runtime services table entries.
  [[noreturn]] void Reset(const ServiceCall& call, EFI_RESET_TYPE type, EFI_STATUS status, UINTN data_size,
                          const VOID* data);
  EFI_STATUS GetTime(const ServiceCall& call, EFI_TIME* time, EFI_TIME_CAPABILITIES* capabilities);
  EFI_STATUS SetTime(const ServiceCall& call, const EFI_TIME* time);
  EFI_STATUS GetWakeupTime(const ServiceCall& call, BOOLEAN* enabled, BOOLEAN* pending, EFI_TIME* time);
  EFI_STATUS SetWakeupTime(const ServiceCall& call, BOOLEAN enable, const EFI_TIME* time);
  EFI_STATUS GetNextHighMonotonicCount(const ServiceCall& call, UINT32* high_count);

 private:
  Platform& platform_;
  std::vector<ResetRecord> resets_;
  EFI_TIME time_ = kStartTime;
  EFI_TIME wakeup_time_ = kStartTime;
  bool wakeup_enabled_ = false;
  UINT32 high_count_ = 0;
};

using ResetRecord = ResetRecorder::ResetRecord;

}  // namespace dxesim

// The boot manager's watchdog, as the UEFI specification describes it: armed
// for five minutes before a boot option runs (ready to boot), disabled when
// boot services end. The core's handler on the watchdog timer architectural
// protocol records each expiry before the protocol resets the machine.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "dxesim/platform.h"

namespace dxesim {

inline constexpr std::uint64_t kBootManagerWatchdogSeconds = 300;
// How long a boot that hangs (dxesim boot --hang-after PHASE) stands still:
// twice the boot manager's watchdog.
inline constexpr std::uint64_t kHangSeconds = 2 * kBootManagerWatchdogSeconds;

struct WatchdogHandlerCall {
  std::uint64_t time;    // the event clock, 100 ns units
  std::uint64_t period;  // the period that ran out, as the protocol passed it
};

// Registers the core's handler (when the protocol exists and has none) and
// arms the watchdog for five minutes through SetWatchdogTimer.
void ArmBootManagerWatchdog(Platform& platform);
// SetWatchdogTimer(0): no watchdog once boot services end.
void DisarmBootManagerWatchdog(Platform& platform);
// Every call of the core's handler so far.
std::vector<WatchdogHandlerCall> WatchdogHandlerCalls(Platform& platform);
nlohmann::json WatchdogHandlerCallsJson(Platform& platform);

}  // namespace dxesim

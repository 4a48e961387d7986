/*
 * Arms and disarms the boot manager's watchdog and records each call of the handler registered
 * with the watchdog protocol. The record is kept on the platform, where the handler, which gets no
 * context argument, finds it through the current platform. Reports read it back as a list or as
 * JSON.
 */
#include "dxesim/boot_manager_watchdog.h"

#include "dxesim/events.h"
#include "dxesim/handles.h"
#include "dxesim/standins/keep_alive.h"
#include "uefi/protocols/watchdog_timer_arch.h"

namespace dxesim {
namespace {

constexpr const char* kBootManager = "boot manager";
// Event times count in units of 100 ns. The division for the report drops the remainder, so 25
// ticks read as 2 microseconds.
constexpr std::uint64_t kTicksPerMicrosecond = 10;

struct WatchdogHandlerRecord {
  std::vector<WatchdogHandlerCall> calls;
};

VOID EFIAPI CoreWatchdogHandler(UINT64 Time) {
  Platform& platform = Platform::Current();
  if (auto* record = standins::FindKept<WatchdogHandlerRecord>(platform))
    record->calls.push_back({platform.events().Now(), Time});
}

}  // namespace

void ArmBootManagerWatchdog(Platform& platform) {
  auto* watchdog = static_cast<EFI_WATCHDOG_TIMER_ARCH_PROTOCOL*>(
      platform.handles().Locate(EFI_WATCHDOG_TIMER_ARCH_PROTOCOL_GUID));
  // The record doubles as the sign that the handler is registered, so arming again only restarts
  // the timer. It is stored before registering so that the handler can find it from its first
  // call.
  if (watchdog != nullptr && standins::FindKept<WatchdogHandlerRecord>(platform) == nullptr) {
    standins::KeepFindable(platform, std::make_unique<WatchdogHandlerRecord>());
    watchdog->RegisterHandler(watchdog, CoreWatchdogHandler);
  }
  platform.events().SetWatchdogTimer(kBootManager, kBootManagerWatchdogSeconds, 0);
}

// A timeout of zero turns a UEFI watchdog off.
void DisarmBootManagerWatchdog(Platform& platform) { platform.events().SetWatchdogTimer(kBootManager, 0, 0); }

// Returns a copy, which is empty when no record was ever made.
std::vector<WatchdogHandlerCall> WatchdogHandlerCalls(Platform& platform) {
  auto* record = standins::FindKept<WatchdogHandlerRecord>(platform);
  return record != nullptr ? record->calls : std::vector<WatchdogHandlerCall>{};
}

nlohmann::json WatchdogHandlerCallsJson(Platform& platform) {
  nlohmann::json calls = nlohmann::json::array();
  for (const WatchdogHandlerCall& c : WatchdogHandlerCalls(platform))
    calls.push_back({{"time_us", c.time / kTicksPerMicrosecond}, {"period", c.period}});
  return calls;
}

}  // namespace dxesim

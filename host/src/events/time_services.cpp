// Stall and SetWatchdogTimer: the boot services that take or watch time.
#include <limits>

#include "dxesim/events.h"
#include "dxesim/handles.h"
#include "uefi/protocols/watchdog_timer_arch.h"

namespace dxesim {
namespace {

constexpr std::uint64_t kTicksPerMicrosecond = 10;       // 100 ns units
constexpr std::uint64_t kTicksPerSecond = 10'000'000;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

}  // namespace

// The EFIAPI entries of the boot services table.
struct TimeServices {
  static bool Ended(const ServiceCall& call) {
    if (!call.platform.events().BootServicesExited()) return false;
    call.Fault("boot service called after ExitBootServices");
    return true;
  }
  static EFI_STATUS EFIAPI Stall(UINTN Microseconds) {
    ServiceCall call("Stall", __builtin_return_address(0));
    if (Ended(call)) return EFI_UNSUPPORTED;
    return call.platform.events().Stall(call, Microseconds);
  }
  static EFI_STATUS EFIAPI SetWatchdogTimer(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize,
                                            CHAR16* WatchdogData) {
    ServiceCall call("SetWatchdogTimer", __builtin_return_address(0));
    if (Ended(call)) return EFI_UNSUPPORTED;
    call.CheckTpl(TPL_CALLBACK);
    // The data is a string for the watchdog's log; the core reads no more
    // of it than the caller says it has.
    if (DataSize != 0 && !call.Usable(WatchdogData, DataSize, "WatchdogData")) return EFI_INVALID_PARAMETER;
    return call.platform.events().Watchdog(call.caller, call.service, Timeout, WatchdogCode);
  }
};

void EventCore::FillTimeServices(EFI_BOOT_SERVICES& bs) {
  bs.Stall = &TimeServices::Stall;
  bs.SetWatchdogTimer = &TimeServices::SetWatchdogTimer;
}

EFI_STATUS EventCore::Stall(const ServiceCall& call, UINTN microseconds) {
  (void)call;  // Stall may be called at any TPL.
  // The processor spins: time passes, and timers fire at the timer
  // interrupt when interrupts are enabled.
  const std::uint64_t ticks =
      microseconds > kMax / kTicksPerMicrosecond ? kMax : std::uint64_t{microseconds} * kTicksPerMicrosecond;
  AdvanceClock(ticks);
  return EFI_SUCCESS;
}

EFI_STATUS EventCore::Watchdog(const std::string& caller, const char* service, UINTN timeout, UINT64 code) {
  auto* watchdog = static_cast<EFI_WATCHDOG_TIMER_ARCH_PROTOCOL*>(
      platform_.handles().Locate(EFI_WATCHDOG_TIMER_ARCH_PROTOCOL_GUID));
  EFI_STATUS status = EFI_UNSUPPORTED;
  if (watchdog != nullptr) {
    // Timeout is in seconds, the architectural protocol's period in 100 ns
    // units; 0 disables the watchdog either way.
    const std::uint64_t period = timeout > kMax / kTicksPerSecond ? kMax : std::uint64_t{timeout} * kTicksPerSecond;
    if (watchdog->SetTimerPeriod == nullptr) {
      platform_.faults().Record(caller, service, "the watchdog timer architectural protocol has no SetTimerPeriod");
      status = EFI_DEVICE_ERROR;
    } else {
      status = EFI_ERROR(watchdog->SetTimerPeriod(watchdog, period)) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
    }
  }
  watchdog_.push_back({caller, now_, timeout, code, status});
  return status;
}

EFI_STATUS EventCore::SetWatchdogTimer(const std::string& caller, std::uint64_t timeout_seconds, std::uint64_t code) {
  return Watchdog(caller, "SetWatchdogTimer", timeout_seconds, code);
}

}  // namespace dxesim

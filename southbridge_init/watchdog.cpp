// EFI_WATCHDOG_TIMER_ARCH_PROTOCOL: a one-shot timer event that, when it
// fires, tells the registered handler and resets the machine.
#include "southbridge.h"
#include "support/driver_support.h"
#include "uefi/protocols/watchdog_timer_arch.h"

namespace southbridge {
namespace {

// Serves the watchdog protocol from one shared state: the install step creates the timer event and
// publishes the interface, callers then set a handler and a period, and expiry reads both. No
// countdown runs until a nonzero period is set.
struct WATCHDOG_STATE {
  EFI_WATCHDOG_TIMER_NOTIFY WatchdogHandler;
  UINT64 WatchdogPeriod;  // 100 ns units; 0: disabled
  EFI_EVENT WatchdogTimerEvent;
};
WATCHDOG_STATE gWatchdog;

EFI_STATUS EFIAPI RegisterHandler(EFI_WATCHDOG_TIMER_ARCH_PROTOCOL*, EFI_WATCHDOG_TIMER_NOTIFY NotifyFunction) {
  // A registered handler cannot be replaced directly: null must clear it first, and clearing when
  // none is set is refused.
  if (NotifyFunction != nullptr && gWatchdog.WatchdogHandler != nullptr) return EFI_ALREADY_STARTED;
  if (NotifyFunction == nullptr && gWatchdog.WatchdogHandler == nullptr) return EFI_INVALID_PARAMETER;
  gWatchdog.WatchdogHandler = NotifyFunction;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetTimerPeriod(EFI_WATCHDOG_TIMER_ARCH_PROTOCOL*, UINT64 TimerPeriod) {
  // 10,000,000 arms a one-second countdown; 0 cancels it.
  gWatchdog.WatchdogPeriod = TimerPeriod;
  // Both count in 100 ns units; a new period restarts the countdown.
  return support::gDriver.BootServices->SetTimer(gWatchdog.WatchdogTimerEvent,
                                                 TimerPeriod != 0 ? TimerRelative : TimerCancel, TimerPeriod);
}

EFI_STATUS EFIAPI GetTimerPeriod(EFI_WATCHDOG_TIMER_ARCH_PROTOCOL*, UINT64* TimerPeriod) {
  if (TimerPeriod == nullptr) return EFI_INVALID_PARAMETER;
  *TimerPeriod = gWatchdog.WatchdogPeriod;
  return EFI_SUCCESS;
}

VOID EFIAPI WatchdogTimerExpired(EFI_EVENT, VOID*) {
  // The handler receives the configured period and must run first, since ResetSystem does not
  // return. With no handler the reset still happens.
  if (gWatchdog.WatchdogHandler != nullptr) gWatchdog.WatchdogHandler(gWatchdog.WatchdogPeriod);
  support::gDriver.RuntimeServices->ResetSystem(EfiResetCold, EFI_TIMEOUT, 0, nullptr);
}

EFI_WATCHDOG_TIMER_ARCH_PROTOCOL gWatchdogTimer = {RegisterHandler, SetTimerPeriod, GetTimerPeriod};

}  // namespace

VOID InstallWatchdogTimer() {
  EFI_BOOT_SERVICES* bs = support::gDriver.BootServices;
  // The event must exist before the protocol is installed, because SetTimerPeriod arms it.
  bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, WatchdogTimerExpired, nullptr,
                  &gWatchdog.WatchdogTimerEvent);
  // A null handle makes the install create a new one.
  EFI_HANDLE handle = nullptr;
  bs->InstallProtocolInterface(&handle, &EFI_WATCHDOG_TIMER_ARCH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &gWatchdogTimer);
}

}  // namespace southbridge

// A test-only driver image: a small watchdog timer architectural protocol.
// SetTimerPeriod arms a one-shot timer of that period at TPL_NOTIFY; when
// it runs out, the registered handler is called with the period and the
// watchdog is off again.
#include "support/driver_support.h"
#include "uefi/protocols/watchdog_timer_arch.h"

namespace {

using support::gDriver;

EFI_WATCHDOG_TIMER_NOTIFY gHandler = nullptr;
UINT64 gPeriod = 0;
EFI_EVENT gCountdown = nullptr;

VOID EFIAPI Expired(EFI_EVENT /*Event*/, VOID* /*Context*/) {
  const UINT64 period = gPeriod;
  gPeriod = 0;
  if (gHandler != nullptr) gHandler(period);
}

EFI_STATUS EFIAPI RegisterHandler(EFI_WATCHDOG_TIMER_ARCH_PROTOCOL* /*This*/, EFI_WATCHDOG_TIMER_NOTIFY Notify) {
  if (Notify != nullptr && gHandler != nullptr) return EFI_ALREADY_STARTED;
  if (Notify == nullptr && gHandler == nullptr) return EFI_INVALID_PARAMETER;
  gHandler = Notify;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetTimerPeriod(EFI_WATCHDOG_TIMER_ARCH_PROTOCOL* /*This*/, UINT64 TimerPeriod) {
  gPeriod = TimerPeriod;
  return gDriver.BootServices->SetTimer(gCountdown, TimerPeriod == 0 ? TimerCancel : TimerRelative, TimerPeriod);
}

EFI_STATUS EFIAPI GetTimerPeriod(EFI_WATCHDOG_TIMER_ARCH_PROTOCOL* /*This*/, UINT64* TimerPeriod) {
  if (TimerPeriod == nullptr) return EFI_INVALID_PARAMETER;
  *TimerPeriod = gPeriod;
  return EFI_SUCCESS;
}

EFI_WATCHDOG_TIMER_ARCH_PROTOCOL gWatchdog = {RegisterHandler, SetTimerPeriod, GetTimerPeriod};

}  // namespace

DXE_DRIVER_ENTRY(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  support::CommonDriverStart(ImageHandle, SystemTable);
  EFI_STATUS status =
      gDriver.BootServices->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Expired, nullptr, &gCountdown);
  if (EFI_ERROR(status)) return status;
  EFI_HANDLE handle = nullptr;
  return gDriver.BootServices->InstallProtocolInterface(&handle, &EFI_WATCHDOG_TIMER_ARCH_PROTOCOL_GUID,
                                                        EFI_NATIVE_INTERFACE, &gWatchdog);
}

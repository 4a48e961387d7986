// EFI_WATCHDOG_TIMER_ARCH_PROTOCOL (PI 1.7, volume 2, section 12.14): the
// watchdog the firmware core's SetWatchdogTimer service runs on.
#pragma once

#include "uefi/base.h"

constexpr EFI_GUID EFI_WATCHDOG_TIMER_ARCH_PROTOCOL_GUID = MakeGuid("665E3FF5-46CC-11D4-9A38-0090273FC14D");

struct EFI_WATCHDOG_TIMER_ARCH_PROTOCOL;

// Called when the watchdog expires; Time is the period that ran out, in
// 100 ns units.
using EFI_WATCHDOG_TIMER_NOTIFY = VOID(EFIAPI*)(UINT64 Time);

struct EFI_WATCHDOG_TIMER_ARCH_PROTOCOL {
  EFI_STATUS(EFIAPI* RegisterHandler)(EFI_WATCHDOG_TIMER_ARCH_PROTOCOL* This, EFI_WATCHDOG_TIMER_NOTIFY NotifyFunction);
  // TimerPeriod in 100 ns units; 0 disables the watchdog.
  EFI_STATUS(EFIAPI* SetTimerPeriod)(EFI_WATCHDOG_TIMER_ARCH_PROTOCOL* This, UINT64 TimerPeriod);
  EFI_STATUS(EFIAPI* GetTimerPeriod)(EFI_WATCHDOG_TIMER_ARCH_PROTOCOL* This, UINT64* TimerPeriod);
};
static_assert(sizeof(EFI_WATCHDOG_TIMER_ARCH_PROTOCOL) == 24);

// The runtime services table entries of the reset recorder: ResetSystem, the
// time services and the high monotonic count.
#include "dxesim/reset.h"

namespace dxesim {
namespace {

constexpr UINT16 kMinYear = 1900;
constexpr UINT16 kMaxYear = 9999;
constexpr UINT32 kNanosecondsPerSecond = 1000000000;
constexpr INT16 kMaxTimeZoneMinutes = 1440;
constexpr INT16 EFI_UNSPECIFIED_TIMEZONE = 0x07FF;
constexpr UINT8 EFI_TIME_ADJUST_DAYLIGHT = 0x01;
constexpr UINT8 EFI_TIME_IN_DAYLIGHT = 0x02;
// The clock ticks in whole seconds with the 50 ppm of a common RTC crystal
// (Accuracy is in units of 1E-6 ppm).
constexpr UINT32 kClockResolution = 1;
constexpr UINT32 kClockAccuracy = 50000000;

// 2024 and 2000 are leap years; 1900 is not, being divisible by 100 but not by 400.
bool IsLeapYear(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Month must be 1 to 12, as it indexes the table without a check. February 2024 gives 29, February
// 2023 gives 28.
unsigned DaysInMonth(unsigned year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The field ranges of EFI_TIME.
bool IsValidTime(const EFI_TIME& t) {
  // Month is checked before the day because DaysInMonth relies on it.
  if (t.Year < kMinYear || t.Year > kMaxYear || t.Month < 1 || t.Month > 12) return false;
  if (t.Day < 1 || t.Day > DaysInMonth(t.Year, t.Month)) return false;
  if (t.Hour > 23 || t.Minute > 59 || t.Second > 59 || t.Nanosecond >= kNanosecondsPerSecond) return false;
  // The unspecified value, 2047, lies outside the range of -1440 to 1440 minutes, so it has to be
  // let through separately.
  if (t.TimeZone != EFI_UNSPECIFIED_TIMEZONE && (t.TimeZone < -kMaxTimeZoneMinutes || t.TimeZone > kMaxTimeZoneMinutes))
    return false;
  // Only the two defined bits may be set: 0x03 passes, 0x04 fails.
  return (t.Daylight & ~(EFI_TIME_ADJUST_DAYLIGHT | EFI_TIME_IN_DAYLIGHT)) == 0;
}

// The table entries here share one pattern: build a ServiceCall with the return address taken in
// the entry itself, so that it points into the caller, then pass it to the platform's
// ResetRecorder. A TPL above TPL_CALLBACK is reported but does not stop the call.
EFI_STATUS EFIAPI GetTimeService(EFI_TIME* Time, EFI_TIME_CAPABILITIES* Capabilities) {
  ServiceCall call("GetTime", __builtin_return_address(0));
  call.CheckTpl(TPL_CALLBACK);
  return call.platform.resets().GetTime(call, Time, Capabilities);
}

EFI_STATUS EFIAPI SetTimeService(EFI_TIME* Time) {
  ServiceCall call("SetTime", __builtin_return_address(0));
  call.CheckTpl(TPL_CALLBACK);
  return call.platform.resets().SetTime(call, Time);
}

EFI_STATUS EFIAPI GetWakeupTimeService(BOOLEAN* Enabled, BOOLEAN* Pending, EFI_TIME* Time) {
  ServiceCall call("GetWakeupTime", __builtin_return_address(0));
  call.CheckTpl(TPL_CALLBACK);
  return call.platform.resets().GetWakeupTime(call, Enabled, Pending, Time);
}

EFI_STATUS EFIAPI SetWakeupTimeService(BOOLEAN Enable, EFI_TIME* Time) {
  ServiceCall call("SetWakeupTime", __builtin_return_address(0));
  call.CheckTpl(TPL_CALLBACK);
  return call.platform.resets().SetWakeupTime(call, Enable, Time);
}

EFI_STATUS EFIAPI GetNextHighMonotonicCountService(UINT32* HighCount) {
  ServiceCall call("GetNextHighMonotonicCount", __builtin_return_address(0));
  return call.platform.resets().GetNextHighMonotonicCount(call, HighCount);
}

// Reset ends by throwing ResetException, so control leaves through this function and never returns
// normally to the driver.
VOID EFIAPI ResetSystemService(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                               const VOID* ResetData) {
  ServiceCall call("ResetSystem", __builtin_return_address(0));
  call.platform.resets().Reset(call, ResetType, ResetStatus, DataSize, ResetData);
}

}  // namespace

// Sets only the services implemented here; the other runtime slots are left for the variable store
// or the stubs.
void ResetRecorder::FillRuntimeServices(EFI_RUNTIME_SERVICES& rt) {
  rt.GetTime = &GetTimeService;
  rt.SetTime = &SetTimeService;
  rt.GetWakeupTime = &GetWakeupTimeService;
  rt.SetWakeupTime = &SetWakeupTimeService;
  rt.GetNextHighMonotonicCount = &GetNextHighMonotonicCountService;
  rt.ResetSystem = &ResetSystemService;
}

EFI_STATUS ResetRecorder::GetTime(const ServiceCall& call, EFI_TIME* time, EFI_TIME_CAPABILITIES* capabilities) {
  // Capabilities is optional, Time is not. Both are checked before anything is written, so a
  // failed call leaves the caller's buffers unchanged.
  if (!call.Usable(time, sizeof(*time), "Time") ||
      (capabilities != nullptr && !call.Usable(capabilities, sizeof(*capabilities), "Capabilities")))
    return EFI_INVALID_PARAMETER;
  *time = time_;
  // One tick per second; the final FALSE is SetsToZero, meaning that setting the time does not
  // clear fields below the resolution.
  if (capabilities != nullptr) *capabilities = EFI_TIME_CAPABILITIES{kClockResolution, kClockAccuracy, FALSE};
  return EFI_SUCCESS;
}

EFI_STATUS ResetRecorder::SetTime(const ServiceCall& call, const EFI_TIME* time) {
  if (!call.Usable(time, sizeof(*time), "Time")) return EFI_INVALID_PARAMETER;
  // A rejected time leaves the stored one as it was.
  if (!IsValidTime(*time)) {
    call.Fault("Time out of range");
    return EFI_INVALID_PARAMETER;
  }
  // The clock stands still, so GetTime returns this value until the next SetTime. The padding
  // bytes are cleared so that a caller's stray contents do not come back.
  time_ = *time;
  time_.Pad1 = 0;
  time_.Pad2 = 0;
  return EFI_SUCCESS;
}

EFI_STATUS ResetRecorder::GetWakeupTime(const ServiceCall& call, BOOLEAN* enabled, BOOLEAN* pending,
                                        EFI_TIME* time) {
  // The checks stop at the first unusable pointer, so one call records at most one such fault and
  // writes none of the outputs.
  if (!call.Usable(enabled, sizeof(*enabled), "Enabled") || !call.Usable(pending, sizeof(*pending), "Pending") ||
      !call.Usable(time, sizeof(*time), "Time"))
    return EFI_INVALID_PARAMETER;
  *enabled = wakeup_enabled_ ? TRUE : FALSE;
  // The clock does not run, so an alarm is pending only once it is reached.
  *pending = FALSE;
  *time = wakeup_time_;
  return EFI_SUCCESS;
}

EFI_STATUS ResetRecorder::SetWakeupTime(const ServiceCall& call, BOOLEAN enable, const EFI_TIME* time) {
  // When disabling, time is ignored and may be null; the stored alarm time is kept, and
  // GetWakeupTime still returns it.
  if (enable) {
    if (time == nullptr) {
      call.Fault("null Time with Enable set");
      return EFI_INVALID_PARAMETER;
    }
    if (!call.Usable(time, sizeof(*time), "Time")) return EFI_INVALID_PARAMETER;
    if (!IsValidTime(*time)) {
      call.Fault("Time out of range");
      return EFI_INVALID_PARAMETER;
    }
    wakeup_time_ = *time;
  }
  // Any nonzero BOOLEAN counts as enabled, so 2 is stored as true. A rejected time returns earlier
  // and leaves the previous alarm setting intact.
  wakeup_enabled_ = enable != FALSE;
  return EFI_SUCCESS;
}

EFI_STATUS ResetRecorder::GetNextHighMonotonicCount(const ServiceCall& call, UINT32* high_count) {
  if (!call.Usable(high_count, sizeof(*high_count), "HighCount")) return EFI_INVALID_PARAMETER;
  // At the maximum the call fails without touching the output, since another increment would wrap
  // to 0 and the count would no longer rise. Otherwise the new value is returned: a stored 4
  // becomes 5.
  if (high_count_ == UINT32_MAX) return EFI_DEVICE_ERROR;
  *high_count = ++high_count_;
  return EFI_SUCCESS;
}

}  // namespace dxesim

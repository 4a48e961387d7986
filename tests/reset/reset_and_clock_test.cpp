// ResetSystem ends the caller's flow; the time services and the high
// monotonic count.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "dxesim/reset.h"
#include "platform_fixture.h"

namespace dxesim {
namespace {

using ResetTest = testing::PlatformTest;

// The flag is set only if control comes back from ResetSystem, so it stays false when the call
// throws. Only ResetException is caught here; another exception type would escape the body and
// fail the test.
TEST_F(ResetTest, ResetSystemIsRecordedAndDoesNotReturn) {
  bool returned = false;
  try {
    rt()->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
    returned = true;
  } catch (const ResetException& reset) {
    EXPECT_EQ(reset.type, EfiResetCold);
  }
  EXPECT_FALSE(returned);
  ASSERT_EQ(platform().resets().Resets().size(), 1u);
  const ResetRecord& record = platform().resets().Resets()[0];
  EXPECT_EQ(record.type, EfiResetCold);
  EXPECT_EQ(record.status, EFI_SUCCESS);
  EXPECT_EQ(record.data_size, 0u);
  // The test body makes this call itself, not a started image, and the record names such a caller
  // "host".
  EXPECT_EQ(record.caller, "host");
}

// With the cold reset above, this covers four reset types. Records are kept in call order, so
// index 2 belongs to EfiResetPlatformSpecific, the last type in the loop. The size is in bytes and
// includes the terminator: nine char16_t units make 18.
TEST_F(ResetTest, EveryResetTypeEndsTheCallAndKeepsItsStatusAndDataSize) {
  const char16_t reason[] = u"watchdog";
  for (EFI_RESET_TYPE type : {EfiResetWarm, EfiResetShutdown, EfiResetPlatformSpecific}) {
    EXPECT_THROW(rt()->ResetSystem(type, EFI_TIMEOUT, sizeof(reason), reason), ResetException);
  }
  ASSERT_EQ(platform().resets().Resets().size(), 3u);
  EXPECT_EQ(platform().resets().Resets()[2].type, EfiResetPlatformSpecific);
  EXPECT_EQ(platform().resets().Resets()[2].status, EFI_TIMEOUT);
  EXPECT_EQ(platform().resets().Resets()[2].data_size, sizeof(reason));
}

// Sixteen bytes are announced but the pointer is null. The mistake must be reported once without
// cancelling the reset, so both the exception and the record are still expected.
TEST_F(ResetTest, ResetDataSizeWithoutDataIsAFaultButStillResets) {
  EXPECT_THROW(rt()->ResetSystem(EfiResetWarm, EFI_SUCCESS, 16, nullptr), ResetException);
  ExpectOneFault("ResetSystem");
  EXPECT_EQ(platform().resets().Resets().size(), 1u);
}

using ClockTest = testing::PlatformTest;

TEST_F(ClockTest, GetTimeStartsAtTheFixedDateAndSetTimeMovesIt) {
  EFI_TIME now{};
  EFI_TIME_CAPABILITIES capabilities{};
  ASSERT_EQ(rt()->GetTime(&now, &capabilities), EFI_SUCCESS);
  EXPECT_EQ(now.Year, ResetRecorder::kStartTime.Year);
  EXPECT_EQ(now.Month, ResetRecorder::kStartTime.Month);
  EXPECT_EQ(now.Day, ResetRecorder::kStartTime.Day);
  EXPECT_EQ(capabilities.Resolution, 1u);
  EXPECT_EQ(capabilities.SetsToZero, FALSE);
  // The capabilities argument is optional: null there still succeeds, while a null time is refused
  // in a later test.
  EXPECT_EQ(rt()->GetTime(&now, nullptr), EFI_SUCCESS);

  // A valid date with several fields at their upper limit. The whole structure must come back byte
  // for byte, so the clock may not advance between the two calls: one more nanosecond would roll
  // it over to March 1.
  EFI_TIME leap_day = {2028, 2, 29, 23, 59, 59, 0, 999999999, -60, 1, 0};
  ASSERT_EQ(rt()->SetTime(&leap_day), EFI_SUCCESS);
  ASSERT_EQ(rt()->GetTime(&now, nullptr), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(&now, &leap_day, sizeof(EFI_TIME)), 0);
}

TEST_F(ClockTest, SetTimeRefusesFieldsOutOfRange) {
  // 0x07FF is UEFI's unspecified time zone. It is accepted although, as 2047, it lies beyond the
  // 1440-minute limit that the 1441 case below breaks.
  const EFI_TIME good = {2024, 6, 30, 12, 0, 0, 0, 0, 0x07FF, 0, 0};
  struct Case {
    const char* what;
    void (*change)(EFI_TIME&);
  };
  // Each row spoils an otherwise valid time. June 31 needs a check against the month's own length,
  // and 2100 needs the century rule: divisible by 100 but not by 400, it has no February 29.
  const Case cases[] = {
      {"year before 1900", [](EFI_TIME& t) { t.Year = 1899; }},
      {"month 13", [](EFI_TIME& t) { t.Month = 13; }},
      {"day 0", [](EFI_TIME& t) { t.Day = 0; }},
      {"June 31", [](EFI_TIME& t) { t.Day = 31; }},
      {"February 29 of a common year", [](EFI_TIME& t) { t.Year = 2100, t.Month = 2, t.Day = 29; }},
      {"hour 24", [](EFI_TIME& t) { t.Hour = 24; }},
      {"second 60", [](EFI_TIME& t) { t.Second = 60; }},
      {"a whole second of nanoseconds", [](EFI_TIME& t) { t.Nanosecond = 1000000000; }},
      {"time zone beyond a day", [](EFI_TIME& t) { t.TimeZone = 1441; }},
      {"unknown daylight bit", [](EFI_TIME& t) { t.Daylight = 4; }},
  };
  // Accepting the unchanged time first shows that each later refusal comes from the row's change.
  // It also sets the clock to June 30, which the end of the test reads back to show that refused
  // calls left it alone.
  EFI_TIME copy = good;
  ASSERT_EQ(rt()->SetTime(&copy), EFI_SUCCESS);
  for (const Case& c : cases) {
    EFI_TIME bad = good;
    c.change(bad);
    EXPECT_EQ(rt()->SetTime(&bad), EFI_INVALID_PARAMETER) << c.what;
    ExpectOneFault("SetTime");
  }
  EFI_TIME now{};
  ASSERT_EQ(rt()->GetTime(&now, nullptr), EFI_SUCCESS);
  EXPECT_EQ(now.Month, 6);
  EXPECT_EQ(now.Day, 30);
}

TEST_F(ClockTest, WakeupTimeIsKeptAndNullPointersAreFaults) {
  // Both start as TRUE so that reading FALSE proves the service wrote them.
  BOOLEAN enabled = TRUE, pending = TRUE;
  EFI_TIME alarm{};
  ASSERT_EQ(rt()->GetWakeupTime(&enabled, &pending, &alarm), EFI_SUCCESS);
  EXPECT_EQ(enabled, FALSE);
  EXPECT_EQ(pending, FALSE);
  EFI_TIME wake = {2024, 3, 15, 6, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(rt()->SetWakeupTime(TRUE, &wake), EFI_SUCCESS);
  ASSERT_EQ(rt()->GetWakeupTime(&enabled, &pending, &alarm), EFI_SUCCESS);
  EXPECT_EQ(enabled, TRUE);
  EXPECT_EQ(alarm.Day, 15);
  // Turning the alarm off needs no time, so null is a fault only when enabling.
  EXPECT_EQ(rt()->SetWakeupTime(FALSE, nullptr), EFI_SUCCESS);
  EXPECT_EQ(rt()->SetWakeupTime(TRUE, nullptr), EFI_INVALID_PARAMETER);
  ExpectOneFault("SetWakeupTime");
  EXPECT_EQ(rt()->GetWakeupTime(nullptr, &pending, &alarm), EFI_INVALID_PARAMETER);
  ExpectOneFault("GetWakeupTime");
  EXPECT_EQ(rt()->GetTime(nullptr, nullptr), EFI_INVALID_PARAMETER);
  ExpectOneFault("GetTime");
}

TEST_F(ClockTest, PointersOutsideTheCallersMemoryAreRefusedNotFollowed) {
  void* keep = nullptr;
  void* freed = nullptr;
  ASSERT_EQ(bs()->AllocatePool(EfiBootServicesData, 16, &keep), EFI_SUCCESS);  // keeps the pool pages
  ASSERT_EQ(bs()->AllocatePool(EfiBootServicesData, 32, &freed), EFI_SUCCESS);
  ASSERT_EQ(bs()->FreePool(freed), EFI_SUCCESS);
  auto* freed_time = static_cast<EFI_TIME*>(freed);
  auto* unmapped_time = reinterpret_cast<EFI_TIME*>(0x800);
  auto* device_window = reinterpret_cast<BOOLEAN*>(0xFEC00000);
  EFI_TIME now{};
  BOOLEAN enabled = FALSE;
  // These calls capture locals by reference, which a plain function pointer cannot hold, hence
  // std::function.
  struct Case {
    const char* service;
    std::function<EFI_STATUS()> call;
  };
  // None of the bad pointers is null, so a null check alone would let them through. Two rows pair
  // a good pointer with a bad one, so checking just the first argument is not enough.
  const Case cases[] = {
      {"GetTime", [&] { return rt()->GetTime(freed_time, nullptr); }},
      {"GetTime", [&] { return rt()->GetTime(&now, static_cast<EFI_TIME_CAPABILITIES*>(freed)); }},
      {"SetTime", [&] { return rt()->SetTime(unmapped_time); }},
      {"GetWakeupTime", [&] { return rt()->GetWakeupTime(&enabled, device_window, &now); }},
      {"SetWakeupTime", [&] { return rt()->SetWakeupTime(TRUE, freed_time); }},
      {"GetNextHighMonotonicCount", [&] { return rt()->GetNextHighMonotonicCount(static_cast<UINT32*>(freed)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service);
    EXPECT_EQ(c.call(), EFI_INVALID_PARAMETER);
    ExpectOneFault(c.service);
  }
  // The clock must still hold its start time, which shows that the refused SetTime changed
  // nothing.
  ASSERT_EQ(rt()->GetTime(&now, nullptr), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(&now, &ResetRecorder::kStartTime, sizeof(now)), 0) << "the clock was not set";
  EXPECT_EQ(bs()->FreePool(keep), EFI_SUCCESS);
}

// Successive calls must differ by exactly one; the starting value is left open.
TEST_F(ClockTest, HighMonotonicCountRises) {
  UINT32 first = 0, second = 0;
  ASSERT_EQ(rt()->GetNextHighMonotonicCount(&first), EFI_SUCCESS);
  ASSERT_EQ(rt()->GetNextHighMonotonicCount(&second), EFI_SUCCESS);
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(rt()->GetNextHighMonotonicCount(nullptr), EFI_INVALID_PARAMETER);
  ExpectOneFault("GetNextHighMonotonicCount");
}

}  // namespace
}  // namespace dxesim

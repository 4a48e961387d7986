// Stall, timers at the timer interrupt, and SetWatchdogTimer over the
// installed watchdog timer architectural protocol (a probe image).
#include <gtest/gtest.h>

#include <filesystem>

#include "dxesim/events.h"
#include "dxesim/hardware.h"
#include "dxesim/images.h"
#include "notify_recorder.h"
#include "platform_fixture.h"
#include "uefi/protocols/watchdog_timer_arch.h"

namespace dxesim::testing {
namespace {

using Log = std::vector<std::string>;

std::vector<UINT64> gExpired;
VOID EFIAPI WatchdogExpired(UINT64 Time) { gExpired.push_back(Time); }

class TimeServicesTest : public PlatformTest {
 protected:
  EFI_EVENT Timer(const std::string& name, EFI_TPL tpl) {
    EFI_EVENT event = nullptr;
    EXPECT_EQ(bs()->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, tpl, RecordNotify, recorder_.Note(name), &event),
              EFI_SUCCESS);
    return event;
  }
  EFI_WATCHDOG_TIMER_ARCH_PROTOCOL* StartWatchdogProbe() {
    const int index = platform().images().Load(std::filesystem::path(DXESIM_IMAGE_DIR) / "watchdog_probe.so");
    EXPECT_GE(index, 0) << platform().faults().Describe();
    if (index < 0) return nullptr;
    EXPECT_EQ(platform().images().Start(index), EFI_SUCCESS);
    void* watchdog = nullptr;
    EXPECT_EQ(bs()->LocateProtocol(&EFI_WATCHDOG_TIMER_ARCH_PROTOCOL_GUID, nullptr, &watchdog), EFI_SUCCESS);
    return static_cast<EFI_WATCHDOG_TIMER_ARCH_PROTOCOL*>(watchdog);
  }
  NotifyRecorder recorder_;
};

TEST_F(TimeServicesTest, StallTakesTimeAndTimersFireAtTheTplTheyAsked) {
  EFI_EVENT callback = Timer("callback", TPL_CALLBACK);
  EFI_EVENT notify = Timer("notify", TPL_NOTIFY);
  ASSERT_EQ(bs()->SetTimer(callback, TimerRelative, 5000), EFI_SUCCESS);  // 500 us
  ASSERT_EQ(bs()->SetTimer(notify, TimerRelative, 8000), EFI_SUCCESS);
  ASSERT_EQ(bs()->Stall(400), EFI_SUCCESS);
  EXPECT_EQ(platform().Now(), 4000u);
  EXPECT_TRUE(recorder_.log.empty());
  // At TPL_NOTIFY the callback timer is signalled but its notification
  // waits; a TPL_NOTIFY notification still waits for a TPL below its own.
  const EFI_TPL old = bs()->RaiseTPL(TPL_NOTIFY);
  ASSERT_EQ(bs()->Stall(1000), EFI_SUCCESS);
  EXPECT_TRUE(recorder_.log.empty());
  bs()->RestoreTPL(old);
  EXPECT_EQ(recorder_.log, (Log{"notify@16", "callback@8"}));
  EXPECT_EQ(platform().Now(), 14000u);
}

TEST_F(TimeServicesTest, TimersWaitWhileInterruptsAreDisabled) {
  EFI_EVENT timer = Timer("t", TPL_CALLBACK);
  ASSERT_EQ(bs()->SetTimer(timer, TimerRelative, 100), EFI_SUCCESS);
  const EFI_TPL old = bs()->RaiseTPL(TPL_HIGH_LEVEL);
  EXPECT_FALSE(platform().hardware().InterruptsEnabled());
  ASSERT_EQ(bs()->Stall(50), EFI_SUCCESS);  // the clock moves, the timer interrupt waits
  EXPECT_EQ(platform().Now(), 500u);
  bs()->RestoreTPL(old);
  EXPECT_TRUE(platform().hardware().InterruptsEnabled());
  EXPECT_EQ(recorder_.log, (Log{"t@8"}));
}

TEST_F(TimeServicesTest, SetWatchdogTimerIsUnsupportedUntilTheArchitecturalProtocolExists) {
  EXPECT_EQ(bs()->SetWatchdogTimer(300, 0x10000, 0, nullptr), EFI_UNSUPPORTED);
  EFI_WATCHDOG_TIMER_ARCH_PROTOCOL* watchdog = StartWatchdogProbe();
  ASSERT_NE(watchdog, nullptr);
  gExpired.clear();
  ASSERT_EQ(watchdog->RegisterHandler(watchdog, WatchdogExpired), EFI_SUCCESS);

  // Seconds become the protocol's 100 ns units.
  ASSERT_EQ(bs()->SetWatchdogTimer(5, 0x10000, 0, nullptr), EFI_SUCCESS);
  UINT64 period = 0;
  ASSERT_EQ(watchdog->GetTimerPeriod(watchdog, &period), EFI_SUCCESS);
  EXPECT_EQ(period, 50'000'000u);
  // Disabled, it never fires.
  ASSERT_EQ(bs()->SetWatchdogTimer(0, 0, 0, nullptr), EFI_SUCCESS);
  platform().events().AdvanceClock(100'000'000);
  EXPECT_TRUE(gExpired.empty());
  // Armed again, it runs out when the time has passed.
  ASSERT_EQ(bs()->SetWatchdogTimer(2, 0x10000, 0, nullptr), EFI_SUCCESS);
  ASSERT_EQ(bs()->Stall(1'999'999), EFI_SUCCESS);
  EXPECT_TRUE(gExpired.empty());
  ASSERT_EQ(bs()->Stall(1), EFI_SUCCESS);
  EXPECT_EQ(gExpired, (std::vector<UINT64>{20'000'000}));

  const std::vector<WatchdogRecord>& settings = platform().events().WatchdogSettings();
  ASSERT_EQ(settings.size(), 4u);
  EXPECT_EQ(settings[0].status, EFI_UNSUPPORTED);
  EXPECT_EQ(settings[1].timeout, 5u);
  EXPECT_EQ(settings[1].by, "host");
  // Data the caller says it has must be its memory.
  EXPECT_EQ(bs()->SetWatchdogTimer(1, 0x10000, 8, nullptr), EFI_INVALID_PARAMETER);
  ExpectOneFault("SetWatchdogTimer");
}

}  // namespace
}  // namespace dxesim::testing

// EFI_WATCHDOG_TIMER_ARCH_PROTOCOL through the started driver: the handler
// rules, the period, and the expiry on the simulated clock.
#include "dxesim/events.h"
#include "dxesim/reset.h"
#include "southbridge_fixture.h"

namespace southbridge_testing {
namespace {

// A handler is a plain function pointer without a context argument, so its calls can only be
// recorded in a global. SetUp clears it between tests.
std::vector<UINT64> gHandlerCalls;
VOID EFIAPI RecordingHandler(UINT64 Time) { gHandlerCalls.push_back(Time); }
VOID EFIAPI OtherHandler(UINT64) {}

// 3,000,000,000 units of 100 ns are 300 seconds.
constexpr UINT64 kFiveMinutes = 3000000000;  // 100 ns units

class WatchdogTest : public SouthbridgeTest {
 protected:
  void SetUp() override {
    SouthbridgeTest::SetUp();
    gHandlerCalls.clear();
    // A fatal failure in SetUp makes googletest skip the test body, so the tests can use watchdog_
    // without checking it.
    ASSERT_EQ(Start(), EFI_SUCCESS);
    watchdog_ = Watchdog();
    ASSERT_NE(watchdog_, nullptr);
  }
  // Advances the clock; true when the machine reset on the way.
  bool AdvanceReset(UINT64 ticks) {
    // The simulated reset arrives as an exception out of AdvanceClock. Only that type is caught;
    // anything else still fails the test.
    try {
      platform().events().AdvanceClock(ticks);
    } catch (const dxesim::ResetException&) {
      return true;
    }
    return false;
  }
  EFI_WATCHDOG_TIMER_ARCH_PROTOCOL* watchdog_ = nullptr;
};

TEST_F(WatchdogTest, HandlerSlotHoldsOneHandlerAtATime) {
  EXPECT_EQ(watchdog_->RegisterHandler(watchdog_, nullptr), EFI_INVALID_PARAMETER) << "nothing to unregister";
  EXPECT_EQ(watchdog_->RegisterHandler(watchdog_, RecordingHandler), EFI_SUCCESS);
  // The refused registration leaves the first handler in place, so the slot must be emptied with
  // null before another one fits.
  EXPECT_EQ(watchdog_->RegisterHandler(watchdog_, OtherHandler), EFI_ALREADY_STARTED);
  EXPECT_EQ(watchdog_->RegisterHandler(watchdog_, nullptr), EFI_SUCCESS);
  EXPECT_EQ(watchdog_->RegisterHandler(watchdog_, OtherHandler), EFI_SUCCESS);
}

TEST_F(WatchdogTest, ExpiryCallsTheHandlerWithThePeriodAndResetsWithTimeout) {
  // Starts at a nonzero value, so that a period of 0 proves the call wrote it.
  UINT64 period = 1;
  EXPECT_EQ(watchdog_->GetTimerPeriod(watchdog_, &period), EFI_SUCCESS);
  EXPECT_EQ(period, 0u) << "disabled after start";
  ASSERT_EQ(watchdog_->RegisterHandler(watchdog_, RecordingHandler), EFI_SUCCESS);
  ASSERT_EQ(watchdog_->SetTimerPeriod(watchdog_, kFiveMinutes), EFI_SUCCESS);
  watchdog_->GetTimerPeriod(watchdog_, &period);
  EXPECT_EQ(period, kFiveMinutes);

  // Stops one tick short, then takes that tick, which pins expiry to the exact period.
  EXPECT_FALSE(AdvanceReset(kFiveMinutes - 1));
  EXPECT_TRUE(gHandlerCalls.empty());
  EXPECT_TRUE(AdvanceReset(1));
  // One call only, and its argument is the full period that was set.
  EXPECT_EQ(gHandlerCalls, std::vector<UINT64>{kFiveMinutes});
  ASSERT_EQ(platform().resets().Resets().size(), 1u);
  EXPECT_EQ(platform().resets().Resets()[0].type, EfiResetCold);
  EXPECT_EQ(platform().resets().Resets()[0].status, EFI_TIMEOUT);
  EXPECT_EQ(platform().resets().Resets()[0].caller, "southbridge_init");
}

TEST_F(WatchdogTest, ExpiryWithoutAHandlerStillResets) {
  ASSERT_EQ(watchdog_->SetTimerPeriod(watchdog_, 1000), EFI_SUCCESS);
  EXPECT_TRUE(AdvanceReset(1000));
  EXPECT_EQ(platform().resets().Resets().size(), 1u);
}

TEST_F(WatchdogTest, ANewPeriodRestartsTheCountdownAndZeroCancelsIt) {
  ASSERT_EQ(watchdog_->RegisterHandler(watchdog_, RecordingHandler), EFI_SUCCESS);
  ASSERT_EQ(watchdog_->SetTimerPeriod(watchdog_, 1000), EFI_SUCCESS);
  EXPECT_FALSE(AdvanceReset(600));
  ASSERT_EQ(watchdog_->SetTimerPeriod(watchdog_, 1000), EFI_SUCCESS);
  // 600 + 600 = 1200 ticks exceed the first period of 1000, so this passes only if the second
  // SetTimerPeriod restarted the count.
  EXPECT_FALSE(AdvanceReset(600)) << "restarted 600 ticks ago";
  EXPECT_EQ(watchdog_->SetTimerPeriod(watchdog_, 0), EFI_SUCCESS) << "SetTimer's status for a cancel";
  UINT64 period = 1;
  watchdog_->GetTimerPeriod(watchdog_, &period);
  EXPECT_EQ(period, 0u);
  // Only 400 ticks were left at the cancel, so a timer still running would expire here.
  EXPECT_FALSE(AdvanceReset(kFiveMinutes));
  EXPECT_TRUE(gHandlerCalls.empty());
}

TEST_F(WatchdogTest, GetTimerPeriodRefusesANullOutput) {
  EXPECT_EQ(watchdog_->GetTimerPeriod(watchdog_, nullptr), EFI_INVALID_PARAMETER);
}

}  // namespace
}  // namespace southbridge_testing

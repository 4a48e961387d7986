// Timers on the simulated clock, CheckEvent and WaitForEvent.
#include <gtest/gtest.h>

#include "dxesim/events.h"
#include "notify_recorder.h"
#include "platform_fixture.h"

namespace dxesim::testing {
namespace {

using Log = std::vector<std::string>;

// Two logs record each timer notification: recorder_.log holds the name and TPL, times_ the name
// and clock reading. Clock values are in the 100 ns units of SetTimer, so 10000 is 1 ms. Tests arm
// timers, move the clock by AdvanceClock or WaitForEvent, and compare the logs.
class EventTimerTest : public PlatformTest {
 protected:
  // A timer whose notification logs the clock reading it runs at.
  EFI_EVENT MakeTimer(const std::string& name, EFI_TPL tpl = TPL_CALLBACK) {
    EFI_EVENT event = nullptr;
    auto* note = recorder_.Note(name);
    // Set after Note returns because the action captures the note's own pointer. That pointer
    // stays valid as further notes are added, since the recorder keeps each note in its own heap
    // allocation.
    note->action = [this, note](EFI_EVENT) { times_.push_back(note->name + "=" + std::to_string(events().Now())); };
    EXPECT_EQ(bs()->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, tpl, RecordNotify, note, &event), EFI_SUCCESS);
    return event;
  }
  // Suits types without a notification bit, here 0 and EVT_TIMER, for which the zero TPL and null
  // function are ignored.
  EFI_EVENT MakePlain(UINT32 type) {
    EFI_EVENT event = nullptr;
    EXPECT_EQ(bs()->CreateEvent(type, 0, nullptr, nullptr, &event), EFI_SUCCESS);
    return event;
  }
  EventCore& events() { return platform().events(); }

  NotifyRecorder recorder_;
  Log times_;
};

TEST_F(EventTimerTest, RelativeTimerFiresOnceWhenTheClockReachesItsDueTime) {
  EFI_EVENT timer = MakeTimer("t");
  ASSERT_EQ(bs()->SetTimer(timer, TimerRelative, 1000), EFI_SUCCESS);
  // One unit short of the due time, to pin the boundary: nothing at 999, the notification at 1000.
  events().AdvanceClock(999);
  EXPECT_TRUE(times_.empty());
  events().AdvanceClock(1);
  EXPECT_EQ(times_, (Log{"t=1000"}));
  events().AdvanceClock(50000);
  EXPECT_EQ(times_, (Log{"t=1000"}));
  // 999 + 1 + 50000: the clock goes on by the full amount even when no timer is due.
  EXPECT_EQ(events().Now(), 51000u);
}

TEST_F(EventTimerTest, PeriodicTimerFiresEachPeriodUntilCancelled) {
  EFI_EVENT timer = MakeTimer("p");
  ASSERT_EQ(bs()->SetTimer(timer, TimerPeriodic, 100), EFI_SUCCESS);
  // One advance passes three due times. The clock stops at each, so the notifications read 100,
  // 200 and 300 rather than 350; the next would be due at 400, after the cancel below.
  events().AdvanceClock(350);
  EXPECT_EQ(times_, (Log{"p=100", "p=200", "p=300"}));
  ASSERT_EQ(bs()->SetTimer(timer, TimerCancel, 0), EFI_SUCCESS);
  events().AdvanceClock(1000);
  EXPECT_EQ(times_.size(), 3u);
}

TEST_F(EventTimerTest, SettingATimerAgainRestartsItFromNow) {
  EFI_EVENT timer = MakeTimer("t");
  bs()->SetTimer(timer, TimerRelative, 100);
  events().AdvanceClock(60);
  // Replaces the first setting, due at 100, with one due at 60 + 100 = 160. Had both survived, the
  // log would also show t=100.
  bs()->SetTimer(timer, TimerRelative, 100);
  events().AdvanceClock(1000);
  EXPECT_EQ(times_, (Log{"t=160"}));
}

TEST_F(EventTimerTest, ZeroTriggerTimeMeansTheNextTimerTick) {
  EFI_EVENT timer = MakeTimer("t");
  bs()->SetTimer(timer, TimerRelative, 0);
  // A zero relative time is not due immediately: one unit before the first tick nothing has run
  // yet.
  events().AdvanceClock(EventCore::kTimerTickPeriod - 1);
  EXPECT_TRUE(times_.empty());
  events().AdvanceClock(1);
  EXPECT_EQ(times_, (Log{"t=" + std::to_string(EventCore::kTimerTickPeriod)}));
}

TEST_F(EventTimerTest, TimersFireInDueOrderAndByCreationWhenDueTogether) {
  EFI_EVENT first = MakeTimer("first");
  EFI_EVENT second = MakeTimer("second");
  EFI_EVENT early = MakeTimer("early");
  // Armed in the reverse of creation order, so the tie at 500 shows that creation decides, not the
  // order of the SetTimer calls; early was created last but is due first.
  bs()->SetTimer(second, TimerRelative, 500);
  bs()->SetTimer(first, TimerRelative, 500);
  bs()->SetTimer(early, TimerRelative, 200);
  events().AdvanceClock(1000);
  EXPECT_EQ(times_, (Log{"early=200", "first=500", "second=500"}));
}

TEST_F(EventTimerTest, ExpiredTimerWaitsForTheTplToDrop) {
  EFI_EVENT timer = MakeTimer("t", TPL_CALLBACK);
  bs()->SetTimer(timer, TimerRelative, 10);
  // Equal to the notification's own TPL, which is enough to hold it back: it runs only once the
  // TPL is below 8.
  EFI_TPL old = bs()->RaiseTPL(TPL_CALLBACK);
  events().AdvanceClock(100);
  EXPECT_TRUE(recorder_.log.empty());
  bs()->RestoreTPL(old);
  EXPECT_EQ(recorder_.log, (Log{"t@8"}));
  EXPECT_EQ(times_, (Log{"t=100"})) << "runs when the TPL drops, not when it expired";
}

TEST_F(EventTimerTest, CheckEventReportsAndClearsTheSignalledState) {
  EFI_EVENT plain = MakePlain(0);
  EXPECT_EQ(bs()->CheckEvent(plain), EFI_NOT_READY);
  bs()->SignalEvent(plain);
  EXPECT_EQ(bs()->CheckEvent(plain), EFI_SUCCESS);
  // The successful check above consumed the signal, so a second one finds the event unsignalled.
  EXPECT_EQ(bs()->CheckEvent(plain), EFI_NOT_READY);
}

TEST_F(EventTimerTest, CheckEventRunsAWaitNotificationThatMaySignalIt) {
  int runs = 0;
  auto* note = recorder_.Note("wait", [&](EFI_EVENT self) {
    // The first check runs the notification without a signal and reports not ready; the second run
    // signals the event, and that same CheckEvent call already sees it.
    if (++runs == 2) bs()->SignalEvent(self);
  });
  EFI_EVENT wait = nullptr;
  ASSERT_EQ(bs()->CreateEvent(EVT_NOTIFY_WAIT, TPL_CALLBACK, RecordNotify, note, &wait), EFI_SUCCESS);
  EXPECT_EQ(bs()->CheckEvent(wait), EFI_NOT_READY);
  EXPECT_EQ(bs()->CheckEvent(wait), EFI_SUCCESS);
  EXPECT_EQ(recorder_.log, (Log{"wait@8", "wait@8"}));
}

TEST_F(EventTimerTest, WaitForEventMovesTheClockToTheTimer) {
  EFI_EVENT far = MakePlain(EVT_TIMER);
  EFI_EVENT near = MakePlain(EVT_TIMER);
  bs()->SetTimer(far, TimerRelative, 90000);
  bs()->SetTimer(near, TimerRelative, 5000);
  // The later timer comes first in the list, so index 1 shows that the result follows the due
  // time, not the position. The initial 99 cannot be mistaken for either index.
  EFI_EVENT list[] = {far, near};
  UINTN index = 99;
  ASSERT_EQ(bs()->WaitForEvent(2, list, &index), EFI_SUCCESS);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(events().Now(), 5000u);
  EXPECT_EQ(bs()->CheckEvent(near), EFI_NOT_READY) << "WaitForEvent clears the state it reports";
}

TEST_F(EventTimerTest, WaitForEventRunsOtherTimersWhileTheClockMoves) {
  // A periodic tick drives a wait event whose notification signals it at 3 ms.
  EFI_EVENT tick = MakeTimer("tick");
  // The wait event has no timer of its own, so this one gives WaitForEvent due times to move the
  // clock to.
  bs()->SetTimer(tick, TimerPeriodic, 10000);
  auto* note = recorder_.Note("wait", [&](EFI_EVENT self) {
    // False at 10000 and 20000, true at 30000, so the wait ends with the third tick.
    if (events().Now() >= 30000) bs()->SignalEvent(self);
  });
  EFI_EVENT wait = nullptr;
  ASSERT_EQ(bs()->CreateEvent(EVT_NOTIFY_WAIT, TPL_CALLBACK, RecordNotify, note, &wait), EFI_SUCCESS);
  UINTN index = 99;
  ASSERT_EQ(bs()->WaitForEvent(1, &wait, &index), EFI_SUCCESS);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(events().Now(), 30000u);
  EXPECT_EQ(times_, (Log{"tick=10000", "tick=20000", "tick=30000"}));
}

TEST_F(EventTimerTest, WaitForEventThatCouldNeverReturnIsAFaultNotAHang) {
  // Never signalled, with no notification to signal it and no timer armed, so moving the clock
  // could not end the wait.
  EFI_EVENT plain = MakePlain(0);
  UINTN index = 0;
  EXPECT_EQ(bs()->WaitForEvent(1, &plain, &index), EFI_NOT_READY);
  ExpectOneFault("WaitForEvent");
}

TEST_F(EventTimerTest, WaitForEventRefusesNotifySignalEventsAndRaisedTpl) {
  EFI_EVENT plain = MakePlain(0);
  EFI_EVENT signal = MakeTimer("signal");
  EFI_EVENT list[] = {plain, signal};
  UINTN index = 99;
  EXPECT_EQ(bs()->WaitForEvent(2, list, &index), EFI_INVALID_PARAMETER);
  // On this refusal the index reports the offending entry, the notify-signal event in second
  // place.
  EXPECT_EQ(index, 1u);
  ExpectOneFault("WaitForEvent");

  // With the event already signalled, the wait below could succeed at once at TPL_APPLICATION, so
  // the raised TPL is the only reason for its refusal.
  bs()->SignalEvent(plain);
  EFI_TPL old = bs()->RaiseTPL(TPL_CALLBACK);
  EXPECT_EQ(bs()->WaitForEvent(1, &plain, &index), EFI_UNSUPPORTED);
  ExpectOneFault("WaitForEvent");
  bs()->RestoreTPL(old);
}

}  // namespace
}  // namespace dxesim::testing

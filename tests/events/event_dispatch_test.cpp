// Dispatch order of notifications, event groups, ExitBootServices and a
// reset out of a notification, all through the boot services table.
#include <gtest/gtest.h>

#include "dxesim/crc32.h"
#include "dxesim/events.h"
#include "dxesim/memory.h"
#include "dxesim/reset.h"
#include "notify_recorder.h"
#include "platform_fixture.h"
#include "uefi/event_groups.h"

namespace dxesim::testing {
namespace {

using Log = std::vector<std::string>;

// Events made here share one recorder. Its log gets a line per notification, the event's name and
// the TPL it ran at, such as "notify@16", and tests compare the whole log to check order, nesting
// and repeats together. Lines pushed by an action itself carry no TPL.
class EventDispatchTest : public PlatformTest {
 protected:
  // Creates an event whose context is the recorder's note, so RecordNotify can log the name and
  // then run the optional action. A failed creation is reported but does not stop the test, and
  // the caller gets whatever is in event, null if nothing was written.
  EFI_EVENT Make(UINT32 type, EFI_TPL tpl, const std::string& name, std::function<void(EFI_EVENT)> action = {}) {
    EFI_EVENT event = nullptr;
    EXPECT_EQ(bs()->CreateEvent(type, tpl, RecordNotify, recorder_.Note(name, std::move(action)), &event),
              EFI_SUCCESS);
    return event;
  }
  // Same as Make(), but joins the event to a group, which needs CreateEventEx. The type is fixed
  // because the tests here only use groups to run notifications on a signal.
  EFI_EVENT MakeInGroup(const EFI_GUID& group, EFI_TPL tpl, const std::string& name,
                        std::function<void(EFI_EVENT)> action = {}) {
    EFI_EVENT event = nullptr;
    EXPECT_EQ(bs()->CreateEventEx(EVT_NOTIFY_SIGNAL, tpl, RecordNotify, recorder_.Note(name, std::move(action)),
                                  &group, &event),
              EFI_SUCCESS);
    return event;
  }
  EventCore& events() { return platform().events(); }
  Log& log() { return recorder_.log; }

  // Events hold pointers to notes obtained from this recorder, so it has to live as long as they
  // can still be notified.
  NotifyRecorder recorder_;
};

TEST_F(EventDispatchTest, HigherTplNotificationRunsInsideSignalEvent) {
  EFI_EVENT callback = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "callback");
  EFI_EVENT notify = Make(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, "notify");

  // The test runs at TPL_APPLICATION (4), below both events, so each notification has finished by
  // the time SignalEvent returns.
  ASSERT_EQ(bs()->SignalEvent(callback), EFI_SUCCESS);
  EXPECT_EQ(log(), (Log{"callback@8"}));
  ASSERT_EQ(bs()->SignalEvent(notify), EFI_SUCCESS);
  EXPECT_EQ(log(), (Log{"callback@8", "notify@16"}));
  EXPECT_EQ(events().CurrentTpl(), TPL_APPLICATION);
}

TEST_F(EventDispatchTest, RestoreTplRunsWhatIsPendingAboveTheNewLevel) {
  EFI_EVENT callback = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "callback");
  EFI_EVENT notify = Make(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, "notify");

  EXPECT_EQ(bs()->RaiseTPL(TPL_NOTIFY), TPL_APPLICATION);
  // At TPL_NOTIFY (16) neither event is above the current level: the callback's 8 is below it and
  // the notify event's 16 is only equal, so both stay pending.
  bs()->SignalEvent(callback);
  bs()->SignalEvent(notify);
  EXPECT_TRUE(log().empty()) << "nothing runs at or below the caller's TPL";

  // Lowering to 8 releases the notification at 16 but not the one at 8, which needs a level
  // strictly below its own.
  bs()->RestoreTPL(TPL_CALLBACK);
  EXPECT_EQ(log(), (Log{"notify@16"}));
  bs()->RestoreTPL(TPL_APPLICATION);
  EXPECT_EQ(log(), (Log{"notify@16", "callback@8"}));
}

TEST_F(EventDispatchTest, PendingNotificationsRunByTplThenInCreationOrder) {
  EFI_EVENT a = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "a");
  EFI_EVENT b = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "b");
  EFI_EVENT n1 = Make(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, "n1");
  EFI_EVENT c = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "c");
  EFI_EVENT n2 = Make(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, "n2");

  // TPL_HIGH_LEVEL holds back both event levels, so all five signals are queued before anything
  // runs.
  EFI_TPL old = bs()->RaiseTPL(TPL_HIGH_LEVEL);
  // The signal order c, n2, b, a, n1 matches neither TPL nor creation order, so the expected log
  // cannot come from running events as they were signalled.
  for (EFI_EVENT e : {c, n2, b, a, n1}) bs()->SignalEvent(e);
  bs()->RestoreTPL(old);
  EXPECT_EQ(log(), (Log{"n1@16", "n2@16", "a@8", "b@8", "c@8"}));
}

TEST_F(EventDispatchTest, NotificationSignallingOthersRunsHigherOnesNestedAndEqualOnesAfter) {
  EFI_EVENT same = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "same");
  EFI_EVENT higher = Make(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, "higher");
  // While outer runs at 8, same is at an equal level and waits, but higher at 16 interrupts it
  // inside the SignalEvent call. The extra log line marks the end of outer's action and so shows
  // which side of it each one ran on.
  EFI_EVENT outer = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "outer", [&](EFI_EVENT) {
    bs()->SignalEvent(same);
    bs()->SignalEvent(higher);
    log().push_back("outer returns");
  });

  bs()->SignalEvent(outer);
  EXPECT_EQ(log(), (Log{"outer@8", "higher@16", "outer returns", "same@8"}));
}

TEST_F(EventDispatchTest, SignalWhilePendingRunsOnceAndTheNextSignalRunsAgain) {
  EFI_EVENT e = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "e");
  EFI_TPL old = bs()->RaiseTPL(TPL_NOTIFY);
  bs()->SignalEvent(e);
  // The event is already pending, so this signal adds no second run. Once it has run, a new signal
  // queues it again.
  bs()->SignalEvent(e);
  bs()->RestoreTPL(old);
  EXPECT_EQ(log(), (Log{"e@8"}));
  bs()->SignalEvent(e);
  EXPECT_EQ(log(), (Log{"e@8", "e@8"}));
}

TEST_F(EventDispatchTest, GroupSignalNotifiesEveryMemberByTplAndCreation) {
  MakeInGroup(EFI_EVENT_GROUP_READY_TO_BOOT, TPL_CALLBACK, "r1");
  MakeInGroup(EFI_EVENT_GROUP_READY_TO_BOOT, TPL_NOTIFY, "r2");
  EFI_EVENT r3 = MakeInGroup(EFI_EVENT_GROUP_READY_TO_BOOT, TPL_CALLBACK, "r3");
  // This event and the next one are not in the signalled group, so neither may appear in the log.
  MakeInGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID, TPL_CALLBACK, "end of dxe");
  Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "no group");

  // Signalling the group directly is recorded as done by "platform"; the SignalEvent call further
  // down goes through the boot services table and is recorded as "host".
  events().SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  EXPECT_EQ(log(), (Log{"r2@16", "r1@8", "r3@8"}));
  ASSERT_FALSE(events().Signals().empty());
  EXPECT_EQ(events().Signals().back().what, "EFI_EVENT_GROUP_READY_TO_BOOT");
  EXPECT_EQ(events().Signals().back().by, "platform");

  // Signalling one member signals the whole group.
  log().clear();
  // Although r3 was created last, signalling it gives the same order as before: the member
  // signalled gets no priority.
  bs()->SignalEvent(r3);
  EXPECT_EQ(log(), (Log{"r2@16", "r1@8", "r3@8"}));
  EXPECT_EQ(events().Signals().back().what, "EFI_EVENT_GROUP_READY_TO_BOOT");
  EXPECT_EQ(events().Signals().back().by, "host");
}

TEST_F(EventDispatchTest, MembersClosedByAnEarlierNotificationDoNotRun) {
  // Declared ahead of the first event because its action captures this variable by reference. The
  // action runs only on the group signal, by which time the handle has been filled in.
  EFI_EVENT second = nullptr;
  MakeInGroup(EFI_EVENT_LEGACY_BOOT_GUID, TPL_CALLBACK, "first", [&](EFI_EVENT self) {
    EXPECT_EQ(bs()->CloseEvent(self), EFI_SUCCESS);  // events that run once close themselves
    EXPECT_EQ(bs()->CloseEvent(second), EFI_SUCCESS);
  });
  // Created after "first" at the same TPL, so it is still waiting when that notification closes
  // it. Being queued must not keep a closed event alive.
  second = MakeInGroup(EFI_EVENT_LEGACY_BOOT_GUID, TPL_CALLBACK, "second");
  MakeInGroup(EFI_EVENT_LEGACY_BOOT_GUID, TPL_CALLBACK, "third");

  events().SignalGroup(EFI_EVENT_LEGACY_BOOT_GUID);
  EXPECT_EQ(log(), (Log{"first@8", "third@8"}));
  log().clear();
  // The first event closed itself from inside its own notification, so the second signal reaches
  // only "third".
  events().SignalGroup(EFI_EVENT_LEGACY_BOOT_GUID);
  EXPECT_EQ(log(), (Log{"third@8"}));
}

TEST_F(EventDispatchTest, ExitBootServicesSignalsItsGroupOnceAndEndsBootServices) {
  Make(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, "by type");
  MakeInGroup(EFI_EVENT_GROUP_EXIT_BOOT_SERVICES, TPL_CALLBACK, "by group");
  MakeInGroup(EFI_EVENT_GROUP_READY_TO_BOOT, TPL_CALLBACK, "ready to boot");
  const UINTN key = platform().memory().MapKey();

  // A stale key is the loader's cue to read the map again, not a fault.
  EXPECT_EQ(bs()->ExitBootServices(nullptr, key + 1), EFI_INVALID_PARAMETER);
  // The key is checked before the group is signalled, so a refused call has run no notifications
  // and the caller can simply try again.
  EXPECT_TRUE(log().empty());
  EXPECT_FALSE(events().BootServicesExited());

  EXPECT_EQ(bs()->ExitBootServices(nullptr, key), EFI_SUCCESS);
  // An event created with the exit-boot-services type is notified along with the members of the
  // matching group, in one common creation order.
  EXPECT_EQ(log(), (Log{"by type@8", "by group@8"}));
  EXPECT_TRUE(events().BootServicesExited());

  EFI_EVENT late = nullptr;
  // An event of type 0 needs no TPL or notification function, so the missing arguments are not the
  // reason for the refusal.
  EXPECT_EQ(bs()->CreateEvent(0, 0, nullptr, nullptr, &late), EFI_UNSUPPORTED);
  ExpectOneFault("CreateEvent");
  // The key that worked a moment ago no longer helps: a second exit is unsupported and, unlike a
  // stale key, counts as a fault.
  EXPECT_EQ(bs()->ExitBootServices(nullptr, key), EFI_UNSUPPORTED);
  ExpectOneFault("ExitBootServices");
}

TEST_F(EventDispatchTest, ExitBootServicesNotificationThatChangesTheMemoryMapIsAFault) {
  // The allocation changes the memory map after the caller's key has already been accepted, so the
  // key is out of date by the time the notifications are done.
  Make(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, "allocates", [&](EFI_EVENT) {
    EFI_PHYSICAL_ADDRESS page = 0;
    bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &page);
  });
  // The key is current when the call starts. The failure therefore comes from checking it again
  // after the notifications, which is why the status matches a stale key but a fault is reported
  // as well.
  EXPECT_EQ(bs()->ExitBootServices(nullptr, platform().memory().MapKey()), EFI_INVALID_PARAMETER);
  ExpectOneFault("ExitBootServices");
  EXPECT_FALSE(events().BootServicesExited());

  // The retry with the new key succeeds; the group is not signalled again.
  EXPECT_EQ(bs()->ExitBootServices(nullptr, platform().memory().MapKey()), EFI_SUCCESS);
  // One entry shows the notification did not run on the retry. Had it run, it would have allocated
  // another page and made the new key stale too.
  EXPECT_EQ(log(), (Log{"allocates@8"}));
}

TEST_F(EventDispatchTest, ResetOutOfANotificationLeavesTplAndQueueConsistent) {
  // ResetSystem leaves by throwing ResetException, so control never returns to the notification
  // and the dispatcher has to tidy up while the exception passes through it.
  EFI_EVENT resets = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "resets",
                          [&](EFI_EVENT) { rt()->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr); });
  EFI_EVENT after = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "after");

  // Raising the TPL queues both events, so the exception comes out of RestoreTPL with "after"
  // still waiting.
  EFI_TPL old = bs()->RaiseTPL(TPL_NOTIFY);
  bs()->SignalEvent(resets);
  bs()->SignalEvent(after);
  EXPECT_THROW(bs()->RestoreTPL(old), ResetException);
  // The level must be the one RestoreTPL was asked for (4), not the 8 the interrupted notification
  // ran at. Stuck at 8, later callbacks would never be dispatched.
  EXPECT_EQ(events().CurrentTpl(), TPL_APPLICATION);
  EXPECT_EQ(log(), (Log{"resets@8"}));

  // What was still pending runs at the next chance; the event that reset
  // can be signalled again.
  bs()->RestoreTPL(bs()->RaiseTPL(TPL_NOTIFY));
  // Raising and restoring the TPL signals nothing new, so "after" can only have come from the
  // queue that survived the exception.
  EXPECT_EQ(log(), (Log{"resets@8", "after@8"}));
  // Throwing again shows the event was not left marked as pending or running, which would have
  // swallowed this signal.
  EXPECT_THROW(bs()->SignalEvent(resets), ResetException);
  EXPECT_EQ(events().CurrentTpl(), TPL_APPLICATION);
}

TEST_F(EventDispatchTest, OpenEventsListsWhatWasNotClosed) {
  EFI_EVENT closed = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, "closed");
  // The timer is never set, so this event stays listed just because it is open, not because it has
  // fired or is due.
  Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, "kept");
  bs()->CloseEvent(closed);

  std::vector<OpenEventInfo> open = events().OpenEvents();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].owner, "host");
  EXPECT_EQ(open[0].type, EVT_TIMER | EVT_NOTIFY_SIGNAL);
  EXPECT_EQ(open[0].tpl, TPL_NOTIFY);
}

}  // namespace
}  // namespace dxesim::testing

namespace dxesim::testing {
namespace {

// Kept apart from EventDispatchTest because it needs a new recorder for each ordering, not one
// shared by the whole test.
class ReversedOrderTest : public PlatformTest {};

// Within one TPL the order is the host's choice: oldest first by default,
// newest first when reversed; TPL order stays.
TEST_F(ReversedOrderTest, SameTplNotificationsRunNewestFirstWhenReversed) {
  constexpr EFI_GUID kGroup = MakeGuid("A5A5A5A5-0005-4000-8000-0000000000A5");
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed);
    // Both passes use the same platform, so the setting has to be made each time and events from
    // the first pass must be gone before the second.
    platform().events().SetSameTplOrderReversed(reversed);
    NotifyRecorder recorder;
    // Collects every event of this pass, grouped or single, so that the end of the loop can close
    // them all.
    std::vector<EFI_EVENT> events;
    for (const char* name : {"first", "second", "third"}) {
      EFI_EVENT event = nullptr;
      ASSERT_EQ(bs()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, recorder.Note(name), &kGroup,
                                    &event),
                EFI_SUCCESS);
      events.push_back(event);
    }
    // Created last but at a higher TPL, so it has to come first in both orders; reversing affects
    // only events of equal TPL.
    EFI_EVENT urgent = nullptr;
    ASSERT_EQ(bs()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, RecordNotify, recorder.Note("urgent"), &kGroup,
                                  &urgent),
              EFI_SUCCESS);
    events.push_back(urgent);
    platform().events().SignalGroup(kGroup);
    EXPECT_EQ(recorder.log, reversed ? (std::vector<std::string>{"urgent@16", "third@8", "second@8", "first@8"})
                                     : (std::vector<std::string>{"urgent@16", "first@8", "second@8", "third@8"}));
    // Single events signalled while the TPL holds them back: by creation
    // (or its reverse), not by the order of the signals.
    recorder.log.clear();
    std::vector<EFI_EVENT> singles;
    for (const char* name : {"a", "b", "c"}) {
      EFI_EVENT event = nullptr;
      ASSERT_EQ(bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, recorder.Note(name), &event),
                EFI_SUCCESS);
      singles.push_back(event);
      events.push_back(event);
    }
    const EFI_TPL old = bs()->RaiseTPL(TPL_NOTIFY);
    // Signalled as b, a, c, which is neither creation order nor its reverse, so a queue ordered by
    // signal would fail in both passes.
    for (EFI_EVENT e : {singles[1], singles[0], singles[2]}) ASSERT_EQ(bs()->SignalEvent(e), EFI_SUCCESS);
    bs()->RestoreTPL(old);
    EXPECT_EQ(recorder.log, reversed ? (std::vector<std::string>{"c@8", "b@8", "a@8"})
                                     : (std::vector<std::string>{"a@8", "b@8", "c@8"}));
    // Must happen before the recorder goes out of scope, since the events point at its notes. Left
    // open, the group members would also be notified again in the next pass, which uses the same
    // GUID.
    for (EFI_EVENT e : events) ASSERT_EQ(bs()->CloseEvent(e), EFI_SUCCESS);
  }
}

}  // namespace
}  // namespace dxesim::testing

namespace dxesim::testing {
namespace {

// Covers when the exit is allowed, what stops before the notifications run, and what the system
// table looks like afterwards.
class ExitBootServicesRulesTest : public PlatformTest {};

TEST_F(ExitBootServicesRulesTest, RefusedAboveTplApplicationTimersStopFirstAndTheSystemTableLosesBootServices) {
  // Above TPL_APPLICATION it is refused and nothing ends.
  const EFI_TPL old = bs()->RaiseTPL(TPL_CALLBACK);
  // The key is current, so the TPL alone causes the refusal. The status is EFI_UNSUPPORTED here,
  // not the EFI_INVALID_PARAMETER a stale key gives.
  EXPECT_EQ(bs()->ExitBootServices(nullptr, platform().memory().MapKey()), EFI_UNSUPPORTED);
  ExpectOneFault("ExitBootServices");
  bs()->RestoreTPL(old);
  EXPECT_FALSE(platform().events().BootServicesExited());

  // A periodic timer does not fire once the exit-boot-services
  // notifications run, even when one of them waits.
  NotifyRecorder recorder;
  EFI_EVENT timer = nullptr, exit = nullptr;
  ASSERT_EQ(bs()->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, recorder.Note("tick"), &timer),
            EFI_SUCCESS);
  // Timer periods are in units of 100 ns, so 1000 means a tick every 100 microseconds.
  ASSERT_EQ(bs()->SetTimer(timer, TimerPeriodic, 1000), EFI_SUCCESS);
  // Stall counts in microseconds, so this wait spans ten timer periods. A timer still running
  // would queue a tick at the same TPL, to be logged after "exit".
  auto* note = recorder.Note("exit", [this](EFI_EVENT) { bs()->Stall(1000); });
  ASSERT_EQ(bs()->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, RecordNotify, note, &exit), EFI_SUCCESS);
  // 150 microseconds covers one period but not two, so exactly one tick is logged before the exit
  // and the timer is known to work.
  ASSERT_EQ(bs()->Stall(150), EFI_SUCCESS);
  EXPECT_EQ(recorder.log, (Log{"tick@8"}));
  ASSERT_EQ(bs()->ExitBootServices(nullptr, platform().memory().MapKey()), EFI_SUCCESS);
  EXPECT_EQ(recorder.log, (Log{"tick@8", "exit@8"}));

  // The table itself stays valid after the exit. Its boot services and console fields are cleared,
  // while the runtime services pointer must remain.
  EFI_SYSTEM_TABLE* table = st();
  EXPECT_EQ(table->BootServices, nullptr);
  EXPECT_EQ(table->ConIn, nullptr);
  EXPECT_EQ(table->ConOut, nullptr);
  EXPECT_EQ(table->StdErr, nullptr);
  EXPECT_EQ(table->ConsoleOutHandle, nullptr);
  EXPECT_NE(table->RuntimeServices, nullptr);
  EFI_SYSTEM_TABLE copy = *table;
  // The cleared fields are part of the checksummed header range, so the CRC has to be recomputed
  // after they change. It is zeroed in the copy because the stored value was computed with that
  // field at zero.
  copy.Hdr.CRC32 = 0;
  EXPECT_EQ(Crc32(&copy, copy.Hdr.HeaderSize), table->Hdr.CRC32);
}

}  // namespace
}  // namespace dxesim::testing

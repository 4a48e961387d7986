// Misuse of the event and TPL services: refused with the UEFI status and
// recorded as a fault of the calling image, never a crash.
#include <gtest/gtest.h>

#include <functional>

#include "dxesim/events.h"
#include "dxesim/status_codes.h"
#include "notify_recorder.h"
#include "platform_fixture.h"
#include "uefi/event_groups.h"

namespace dxesim::testing {
namespace {

using Log = std::vector<std::string>;

// Serves wherever a case needs a non-null notification function; whether it runs is not observed,
// so it can stay empty.
VOID EFIAPI Nothing(EFI_EVENT, VOID*) {}

// Addresses that fault when dereferenced: the services must only look them up.
EFI_EVENT const kUnmappedValue = reinterpret_cast<EFI_EVENT>(0x10);
// On x86-64 the top 16 bits of an address must copy bit 47. Here bit 47 is 0 while the top bits
// are 0xDEAD, so a dereference traps whatever the page tables hold, unlike 0x10, which is well
// formed but not mapped.
EFI_EVENT const kNonCanonicalValue = reinterpret_cast<EFI_EVENT>(0xDEAD000000000000ULL);

// The tests share one pattern: make a call that differs from a valid one in the point under test,
// compare the status, then check that the fault was recorded. RaiseTPL and RestoreTPL return no
// status, so for them the unchanged TPL takes its place.
class EventMisuseTest : public PlatformTest {
 protected:
  // Both type bits matter: EVT_TIMER makes the event acceptable to SetTimer, so a refusal there
  // comes from another argument, and EVT_NOTIFY_SIGNAL needs a function and a valid TPL. The check
  // is EXPECT because a fatal ASSERT cannot be used in a function that returns a value.
  EFI_EVENT MakeSignalEvent() {
    EFI_EVENT event = nullptr;
    EXPECT_EQ(bs()->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Nothing, nullptr, &event), EFI_SUCCESS);
    return event;
  }
};

// One row of CreateEventEx arguments, used by both the refusal and the acceptance table. The flags
// are turned into Nothing or null, and into the ready-to-boot group or null, at the call.
struct CreateCase {
  const char* what;
  UINT32 type;
  EFI_TPL tpl;
  bool with_function;
  bool with_group;
};

TEST_F(EventMisuseTest, CreateEventRefusesBadArguments) {
  const CreateCase cases[] = {
      {"unsupported type bit", 0x00000004, TPL_CALLBACK, true, false},
      {"signal and wait together", EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT, TPL_CALLBACK, true, false},
      {"group bit without its type", EVT_NOTIFY_SIGNAL | 0x2, TPL_CALLBACK, true, false},
      {"exit-boot-services bit on a timer", EVT_TIMER | EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, true, false},
      {"signal without a function", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, false, false},
      {"wait without a function", EVT_NOTIFY_WAIT, TPL_NOTIFY, false, false},
      {"notification at TPL_APPLICATION", EVT_NOTIFY_SIGNAL, TPL_APPLICATION, true, false},
      {"notification at TPL_HIGH_LEVEL", EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL, true, false},
      {"notification at TPL 0", EVT_NOTIFY_WAIT, 0, true, false},
      {"exit-boot-services type given a group", EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, true, true},
  };
  for (const CreateCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Preset to a recognisable value rather than null, so that a refused call that stored even a
    // null would be noticed.
    EFI_EVENT event = kUnmappedValue;
    EXPECT_EQ(bs()->CreateEventEx(c.type, c.tpl, c.with_function ? Nothing : nullptr, nullptr,
                                  c.with_group ? &EFI_EVENT_GROUP_READY_TO_BOOT : nullptr, &event),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(event, kUnmappedValue) << "no event is handed out";
    ExpectOneFault("CreateEventEx");
  }
  // The other arguments are valid, so the null output pointer alone causes this refusal.
  EXPECT_EQ(bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Nothing, nullptr, nullptr), EFI_INVALID_PARAMETER);
  ExpectOneFault("CreateEvent");
  // Refusal must come before registration: an event left behind by one of the calls above would
  // still be listed here.
  EXPECT_TRUE(platform().events().OpenEvents().empty());
}

TEST_F(EventMisuseTest, CreateEventAcceptsTheUefiTypes) {
  // Without a notification type, NotifyTpl and NotifyFunction are ignored.
  const CreateCase cases[] = {
      {"plain", 0, 0, false, false},
      {"timer", EVT_TIMER, 0, false, false},
      {"timer with wait", EVT_TIMER | EVT_NOTIFY_WAIT, TPL_NOTIFY, true, false},
      {"runtime signal", EVT_RUNTIME | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, false},
      {"exit boot services", EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, true, false},
      {"virtual address change", EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE, TPL_NOTIFY, true, false},
      {"plain in a group", 0, 0, false, true},
  };
  for (const CreateCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts as null so that the IsOpen check depends on the value CreateEventEx stores, not on
    // one left from the previous row.
    EFI_EVENT event = nullptr;
    EXPECT_EQ(bs()->CreateEventEx(c.type, c.tpl, c.with_function ? Nothing : nullptr, nullptr,
                                  c.with_group ? &EFI_EVENT_GROUP_READY_TO_BOOT : nullptr, &event),
              EFI_SUCCESS);
    EXPECT_TRUE(platform().events().IsOpen(event));
  }
}

TEST_F(EventMisuseTest, ClosedOrMadeUpEventsAreFaultsForEveryService) {
  // The event was valid for SetTimer before it was closed, so being closed is what makes that call
  // fail.
  EFI_EVENT closed = MakeSignalEvent();
  ASSERT_EQ(bs()->CloseEvent(closed), EFI_SUCCESS);
  EFI_GUID protocol = MakeGuid("0A0B0C0D-0000-4000-8000-000000000001");
  void* registration = nullptr;
  UINTN index = 0;

  // Wraps each service as a function of the event alone, with its other arguments valid, so the
  // loop below can give six services the same four bad values, 24 calls in all.
  struct Use {
    const char* service;
    std::function<EFI_STATUS(EFI_EVENT)> call;
  };
  const Use uses[] = {
      {"SignalEvent", [&](EFI_EVENT e) { return bs()->SignalEvent(e); }},
      {"CloseEvent", [&](EFI_EVENT e) { return bs()->CloseEvent(e); }},
      {"CheckEvent", [&](EFI_EVENT e) { return bs()->CheckEvent(e); }},
      {"SetTimer", [&](EFI_EVENT e) { return bs()->SetTimer(e, TimerRelative, 10); }},
      {"WaitForEvent", [&](EFI_EVENT e) { return bs()->WaitForEvent(1, &e, &index); }},
      {"RegisterProtocolNotify", [&](EFI_EVENT e) { return bs()->RegisterProtocolNotify(&protocol, e, &registration); }},
  };
  for (const Use& use : uses) {
    // The cast gives null the type EFI_EVENT; a bare nullptr has its own type and the braced list
    // would not deduce.
    for (EFI_EVENT bad : {closed, static_cast<EFI_EVENT>(nullptr), kUnmappedValue, kNonCanonicalValue}) {
      SCOPED_TRACE(std::string(use.service) + " with " + std::to_string(reinterpret_cast<std::uintptr_t>(bad)));
      EXPECT_EQ(use.call(bad), EFI_INVALID_PARAMETER);
      ExpectOneFault(use.service);
    }
  }
  // None of the refused calls, a second CloseEvent among them, may bring the closed event back.
  EXPECT_FALSE(platform().events().IsOpen(closed));
}

TEST_F(EventMisuseTest, PointersOutsideTheCallersMemoryAreRefusedNotFollowed) {
  void* keep = nullptr;
  void* freed = nullptr;
  ASSERT_EQ(bs()->AllocatePool(EfiBootServicesData, 16, &keep), EFI_SUCCESS);  // keeps the pool pages
  ASSERT_EQ(bs()->AllocatePool(EfiBootServicesData, 16, &freed), EFI_SUCCESS);
  // One plain event in a pool array just big enough for it.
  EFI_EVENT* one = nullptr;
  // Allocated while the 16-byte block is still held, so the two cannot share an address. If the
  // block were freed first, the allocator could hand it out again here and the freed-pool case
  // would point at live memory.
  ASSERT_EQ(bs()->AllocatePool(EfiBootServicesData, sizeof(EFI_EVENT), reinterpret_cast<void**>(&one)), EFI_SUCCESS);
  ASSERT_EQ(bs()->FreePool(freed), EFI_SUCCESS);
  ASSERT_EQ(bs()->CreateEvent(0, 0, nullptr, nullptr, one), EFI_SUCCESS);
  // A value the platform itself handed out, yet not an address the caller may write through.
  auto* handle_value = reinterpret_cast<EFI_EVENT*>(platform().status_codes().Handle());
  auto* unmapped = reinterpret_cast<EFI_GUID*>(0x800);
  auto* device_window = reinterpret_cast<UINTN*>(0xFEC00000);
  // Only a destination for the group case. That call is refused for its group pointer, so nothing
  // is expected to arrive here.
  EFI_EVENT event = nullptr;
  UINTN index = 0;

  // Unlike the event table above, each call here takes no argument, since the bad pointer sits in
  // a different parameter from case to case. In the array case a count of 2 needs two EFI_EVENT
  // slots while the allocation holds one.
  struct Case {
    const char* what;
    const char* service;
    std::function<EFI_STATUS()> call;
  };
  const Case cases[] = {
      {"event written to freed pool", "CreateEvent",
       [&] { return bs()->CreateEvent(0, 0, nullptr, nullptr, static_cast<EFI_EVENT*>(freed)); }},
      {"event written through a handle value", "CreateEvent",
       [&] { return bs()->CreateEvent(0, 0, nullptr, nullptr, handle_value); }},
      {"group read from an unmapped address", "CreateEventEx",
       [&] { return bs()->CreateEventEx(0, 0, nullptr, nullptr, unmapped, &event); }},
      {"more events than the array holds", "WaitForEvent", [&] { return bs()->WaitForEvent(2, one, &index); }},
      {"index written to a device window", "WaitForEvent",
       [&] { return bs()->WaitForEvent(1, one, device_window); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), EFI_INVALID_PARAMETER);
    ExpectOneFault(c.service);
  }
  // The one open event is the valid one stored in the pool array; the refused creations added
  // none.
  EXPECT_EQ(platform().events().OpenEvents().size(), 1u);
  // The handle is read out of the pool array, so this has to come before the array is freed.
  EXPECT_EQ(bs()->CloseEvent(*one), EFI_SUCCESS);
  EXPECT_EQ(bs()->FreePool(one), EFI_SUCCESS);
  EXPECT_EQ(bs()->FreePool(keep), EFI_SUCCESS);
}

TEST_F(EventMisuseTest, SignalOfAClosedEventNamesItAsClosed) {
  EFI_EVENT closed = MakeSignalEvent();
  bs()->CloseEvent(closed);
  // Calls the event core directly, which takes the image name as an argument, so the test can
  // choose which image the fault is charged to.
  EXPECT_EQ(platform().events().Signal(closed, "southbridge_init"), EFI_INVALID_PARAMETER);
  std::vector<Fault> faults = TakeFaults();
  // Fatal, because the lines below index the first fault.
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(faults[0].image, "southbridge_init");
  EXPECT_NE(faults[0].message.find("closed"), std::string::npos) << faults[0].message;
}

TEST_F(EventMisuseTest, SetTimerAndCheckEventRefuseTheWrongKindOfEvent) {
  EFI_EVENT not_timer = nullptr;
  // Has a notification but no EVT_TIMER, so one event serves both refusals: SetTimer wants a
  // timer, and CheckEvent does not accept EVT_NOTIFY_SIGNAL events.
  bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Nothing, nullptr, &not_timer);
  EXPECT_EQ(bs()->SetTimer(not_timer, TimerRelative, 10), EFI_INVALID_PARAMETER);
  ExpectOneFault("SetTimer");
  EXPECT_EQ(bs()->CheckEvent(not_timer), EFI_INVALID_PARAMETER);
  ExpectOneFault("CheckEvent");
  // The event is a proper timer here; the delay type 7 is wrong, as UEFI defines only 0 to 2
  // (cancel, periodic, relative).
  EXPECT_EQ(bs()->SetTimer(MakeSignalEvent(), static_cast<EFI_TIMER_DELAY>(7), 10), EFI_INVALID_PARAMETER);
  ExpectOneFault("SetTimer");
}

TEST_F(EventMisuseTest, TplMovesTheWrongWayAreFaultsAndLeaveTheTpl) {
  EXPECT_EQ(bs()->RaiseTPL(TPL_NOTIFY), TPL_APPLICATION);
  // Asks to go from 16 down to 8. RaiseTPL can only return a TPL, so the refused call returns the
  // current one, 16, and the fault record is what tells it from a success.
  EXPECT_EQ(bs()->RaiseTPL(TPL_CALLBACK), TPL_NOTIFY);
  ExpectOneFault("RaiseTPL");
  EXPECT_EQ(platform().events().CurrentTpl(), TPL_NOTIFY);

  // 32 is one above the highest TPL, 31, so the direction is right but the value is out of range.
  EXPECT_EQ(bs()->RaiseTPL(TPL_HIGH_LEVEL + 1), TPL_NOTIFY);
  ExpectOneFault("RaiseTPL");

  // Restoring from 16 to 31 would be a raise, which RestoreTPL must not perform.
  bs()->RestoreTPL(TPL_HIGH_LEVEL);
  ExpectOneFault("RestoreTPL");
  EXPECT_EQ(platform().events().CurrentTpl(), TPL_NOTIFY);
  // A valid restore still works after the three refusals, and it leaves the test at the TPL it
  // started from.
  bs()->RestoreTPL(TPL_APPLICATION);
  EXPECT_EQ(platform().events().CurrentTpl(), TPL_APPLICATION);
}

TEST_F(EventMisuseTest, NotificationReturningAtAnotherTplIsAFaultAndTheTplIsPutBack) {
  NotifyRecorder recorder;
  // Raises to 31 and returns without restoring, although the notification was started at
  // TPL_CALLBACK.
  auto* note = recorder.Note("raises", [&](EFI_EVENT) { bs()->RaiseTPL(TPL_HIGH_LEVEL); });
  EFI_EVENT event = nullptr;
  bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, note, &event);
  // The test runs at TPL_APPLICATION, below the notification's TPL, so the notification is
  // dispatched before SignalEvent returns and its fault can be checked at once.
  bs()->SignalEvent(event);
  ExpectOneFault("EventNotify");
  EXPECT_EQ(platform().events().CurrentTpl(), TPL_APPLICATION);
}

}  // namespace
}  // namespace dxesim::testing

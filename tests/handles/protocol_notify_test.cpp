// Protocol notifications: RegisterProtocolNotify, LocateHandle(ByRegisterNotify)
// and LocateProtocol with a registration.
#include <gtest/gtest.h>

#include "../events/notify_recorder.h"
#include "dxesim/events.h"
#include "dxesim/handles.h"
#include "platform_fixture.h"

namespace dxesim::testing {
namespace {

using Log = std::vector<std::string>;

// The fixture's helpers register for kWatched alone, so kOther stands for a protocol that must not
// match. The first test spells kWatched out again in an expected signal text, so the two have to
// change together.
constexpr EFI_GUID kWatched = MakeGuid("D1D1D1D1-0001-4000-8000-0000000000D1");
constexpr EFI_GUID kOther = MakeGuid("E2E2E2E2-0002-4000-8000-0000000000E2");

// A test calls WatchWithNotification or WatchQuietly first. Both fill event_ and registration_,
// which NextNew then relies on, and a second call would overwrite them.
class ProtocolNotifyTest : public PlatformTest {
 protected:
  // The null handle going in asks for a new handle, so every call yields a separate one. The check
  // is an EXPECT because ASSERT macros cannot be used in a function that returns a value.
  EFI_HANDLE InstallNew(const EFI_GUID& protocol, void* interface) {
    EFI_HANDLE handle = nullptr;
    EXPECT_EQ(bs()->InstallProtocolInterface(&handle, &protocol, EFI_NATIVE_INTERFACE, interface), EFI_SUCCESS);
    return handle;
  }
  // A TPL_CALLBACK notification that takes every new handle, one per
  // LocateHandle call as a driver's notification function does.
  void WatchWithNotification() {
    // One run drains everything pending and stops at EFI_NOT_FOUND. A failed ASSERT leaves only
    // the lambda, not the test.
    auto* note = recorder_.Note("notify", [this](EFI_EVENT) {
      for (;;) {
        EFI_HANDLE handle = nullptr;
        UINTN size = sizeof(handle);
        // LocateHandle may change size, so it is set afresh on each pass. registration_ is read
        // through the captured this when the notification runs, since it is filled in only after
        // the lambda is made.
        EFI_STATUS status = bs()->LocateHandle(ByRegisterNotify, nullptr, registration_, &size, &handle);
        if (status == EFI_NOT_FOUND) break;
        ASSERT_EQ(status, EFI_SUCCESS);
        ASSERT_EQ(size, sizeof(handle));
        seen_.push_back(handle);
      }
    });
    ASSERT_EQ(bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, note, &event_), EFI_SUCCESS);
    ASSERT_EQ(bs()->RegisterProtocolNotify(&kWatched, event_, &registration_), EFI_SUCCESS);
  }
  // A registration on a plain event: nothing runs, the test asks itself.
  void WatchQuietly() {
    // With type 0 and no function, signalling runs no code, so new handles stay pending until the
    // test fetches them.
    ASSERT_EQ(bs()->CreateEvent(0, 0, nullptr, nullptr, &event_), EFI_SUCCESS);
    ASSERT_EQ(bs()->RegisterProtocolNotify(&kWatched, event_, &registration_), EFI_SUCCESS);
  }
  // The status is returned unchecked because tests also expect EFI_NOT_FOUND and
  // EFI_INVALID_PARAMETER from it.
  EFI_STATUS NextNew(EFI_HANDLE* handle) {
    UINTN size = sizeof(*handle);
    return bs()->LocateHandle(ByRegisterNotify, nullptr, registration_, &size, handle);
  }

  NotifyRecorder recorder_;
  EFI_EVENT event_ = nullptr;
  void* registration_ = nullptr;
  std::vector<EFI_HANDLE> seen_;
  // Only the addresses matter, as interface pointers that can be told apart.
  int one_ = 1, two_ = 2, three_ = 3;
};

TEST_F(ProtocolNotifyTest, EachLaterInstallationNotifiesAndEachNewHandleIsHandedOutOnce) {
  InstallNew(kWatched, &one_);  // before the registration: never reported
  WatchWithNotification();
  EXPECT_TRUE(recorder_.log.empty());

  EFI_HANDLE second = InstallNew(kWatched, &two_);
  // The log entry is the note's name and the TPL it ran at; 8 is TPL_CALLBACK.
  EXPECT_EQ(recorder_.log, (Log{"notify@8"})) << "runs inside the installation";
  EXPECT_EQ(seen_, (std::vector<EFI_HANDLE>{second}));

  InstallNew(kOther, &three_);
  EXPECT_EQ(recorder_.log.size(), 1u) << "other protocols do not notify";

  EFI_HANDLE third = InstallNew(kWatched, &three_);
  EXPECT_EQ(recorder_.log.size(), 2u);
  // The second handle appears once although the notification has run twice: a handle that was
  // handed out is no longer pending.
  EXPECT_EQ(seen_, (std::vector<EFI_HANDLE>{second, third}));
  EXPECT_EQ(platform().events().Signals().back().what, "D1D1D1D1-0001-4000-8000-0000000000D1 installed");
}

TEST_F(ProtocolNotifyTest, PlatformInstallationsNotifyToo) {
  WatchWithNotification();
  EFI_HANDLE handle = nullptr;
  // This installs through the handle database directly instead of the boot services, and the
  // installer's name passed here must come back as the signal's originator.
  ASSERT_EQ(platform().handles().Install(&handle, kWatched, &one_, "platform"), EFI_SUCCESS);
  EXPECT_EQ(seen_, (std::vector<EFI_HANDLE>{handle}));
  EXPECT_EQ(platform().events().Signals().back().by, "platform");
}

TEST_F(ProtocolNotifyTest, TooSmallABufferHandsNothingOut) {
  WatchQuietly();
  EFI_HANDLE first = InstallNew(kWatched, &one_);
  EFI_HANDLE second = InstallNew(kWatched, &two_);

  // A size of 0 only asks for the size needed. Two handles are pending, yet the answer is room for
  // one, and the calls below still get both in installation order.
  UINTN size = 0;
  EXPECT_EQ(bs()->LocateHandle(ByRegisterNotify, nullptr, registration_, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, sizeof(EFI_HANDLE)) << "one handle per call";

  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(NextNew(&handle), EFI_SUCCESS);
  EXPECT_EQ(handle, first);
  ASSERT_EQ(NextNew(&handle), EFI_SUCCESS);
  EXPECT_EQ(handle, second);
  EXPECT_EQ(NextNew(&handle), EFI_NOT_FOUND);
}

TEST_F(ProtocolNotifyTest, ReinstallingMakesTheHandleNewAgain) {
  WatchWithNotification();
  EFI_HANDLE handle = InstallNew(kWatched, &one_);
  // The handle stays the same and only its interface changes, but this counts as a new
  // installation: a second notification, and the same handle handed out again.
  ASSERT_EQ(bs()->ReinstallProtocolInterface(handle, &kWatched, &one_, &two_), EFI_SUCCESS);
  EXPECT_EQ(recorder_.log.size(), 2u);
  EXPECT_EQ(seen_, (std::vector<EFI_HANDLE>{handle, handle}));
}

TEST_F(ProtocolNotifyTest, HandlesThatLostTheProtocolAreNotNewAnyMore) {
  WatchQuietly();
  EFI_HANDLE gone = InstallNew(kWatched, &one_);
  EFI_HANDLE kept = InstallNew(kWatched, &two_);
  // The handle was already pending when it lost the protocol, so the next call must pass over it
  // and give the later one.
  ASSERT_EQ(bs()->UninstallProtocolInterface(gone, &kWatched, &one_), EFI_SUCCESS);
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(NextNew(&handle), EFI_SUCCESS);
  EXPECT_EQ(handle, kept);
  EXPECT_EQ(NextNew(&handle), EFI_NOT_FOUND);
}

TEST_F(ProtocolNotifyTest, LocateProtocolWithARegistrationGivesEachNewInterfaceOnce) {
  InstallNew(kWatched, &one_);
  WatchQuietly();
  void* interface = nullptr;
  EXPECT_EQ(bs()->LocateProtocol(&kWatched, registration_, &interface), EFI_NOT_FOUND);
  EXPECT_EQ(interface, nullptr);

  InstallNew(kWatched, &two_);
  InstallNew(kWatched, &three_);
  // Two calls give the two interfaces in installation order, and the third finds nothing, just as
  // LocateHandle uses up pending handles.
  ASSERT_EQ(bs()->LocateProtocol(&kWatched, registration_, &interface), EFI_SUCCESS);
  EXPECT_EQ(interface, &two_);
  ASSERT_EQ(bs()->LocateProtocol(&kWatched, registration_, &interface), EFI_SUCCESS);
  EXPECT_EQ(interface, &three_);
  EXPECT_EQ(bs()->LocateProtocol(&kWatched, registration_, &interface), EFI_NOT_FOUND);

  // Nothing is pending here either, but the mismatched protocol is reported as
  // EFI_INVALID_PARAMETER instead of EFI_NOT_FOUND, and it is recorded as a fault.
  EXPECT_EQ(bs()->LocateProtocol(&kOther, registration_, &interface), EFI_INVALID_PARAMETER)
      << "the registration is for another protocol";
  ExpectOneFault("LocateProtocol");
}

TEST_F(ProtocolNotifyTest, ClosingTheEventEndsTheRegistration) {
  WatchWithNotification();
  ASSERT_EQ(bs()->CloseEvent(event_), EFI_SUCCESS);
  InstallNew(kWatched, &one_);
  EXPECT_TRUE(recorder_.log.empty());

  EFI_HANDLE handle = nullptr;
  // registration_ still holds the old value, which became invalid with the event. That is a
  // caller's error, unlike an empty registration, which gives EFI_NOT_FOUND.
  EXPECT_EQ(NextNew(&handle), EFI_INVALID_PARAMETER);
  ExpectOneFault("LocateHandle");
}

TEST_F(ProtocolNotifyTest, NotificationThatClosesItsEventDuringInstallation) {
  // As a driver does once its notification has done its work.
  auto* note = recorder_.Note("once", [this](EFI_EVENT self) { EXPECT_EQ(bs()->CloseEvent(self), EFI_SUCCESS); });
  EFI_EVENT event = nullptr;
  void* registration = nullptr;
  ASSERT_EQ(bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, note, &event), EFI_SUCCESS);
  ASSERT_EQ(bs()->RegisterProtocolNotify(&kWatched, event, &registration), EFI_SUCCESS);
  // The first installation runs the notification, which closes the event from inside it. The
  // second then has nothing to signal, so the log keeps a single entry.
  InstallNew(kWatched, &one_);
  InstallNew(kWatched, &two_);
  EXPECT_EQ(recorder_.log, (Log{"once@8"}));
}

}  // namespace
}  // namespace dxesim::testing

namespace dxesim::testing {
namespace {

// One installation signals every registration for it before any runs, and
// the notifications then run by TPL: the same for a single install, a
// multiple install and a reinstall.
TEST_F(ProtocolNotifyTest, OneInstallationSignalsEveryRegistrationThenRunsThemByTpl) {
  NotifyRecorder recorder;
  struct Watch {
    const char* name;
    EFI_TPL tpl;
  };
  // The TPL_CALLBACK event is registered first on purpose: if each notification ran as soon as it
  // was signalled, "callback" would be logged before "notify".
  for (const Watch& w : {Watch{"callback", TPL_CALLBACK}, Watch{"notify", TPL_NOTIFY}}) {
    EFI_EVENT event = nullptr;
    void* registration = nullptr;
    ASSERT_EQ(bs()->CreateEvent(EVT_NOTIFY_SIGNAL, w.tpl, RecordNotify, recorder.Note(w.name), &event), EFI_SUCCESS);
    ASSERT_EQ(bs()->RegisterProtocolNotify(&kWatched, event, &registration), EFI_SUCCESS);
  }
  const Log expected = {"notify@16", "callback@8"};
  EFI_HANDLE single = InstallNew(kWatched, &one_);
  EXPECT_EQ(recorder.log, expected) << "InstallProtocolInterface";
  recorder.log.clear();
  EFI_HANDLE multiple = nullptr;
  // The trailing nullptr ends the list of protocol and interface pairs.
  ASSERT_EQ(bs()->InstallMultipleProtocolInterfaces(&multiple, &kWatched, &two_, nullptr), EFI_SUCCESS);
  EXPECT_EQ(recorder.log, expected) << "InstallMultipleProtocolInterfaces";
  recorder.log.clear();
  ASSERT_EQ(bs()->ReinstallProtocolInterface(single, &kWatched, &one_, &three_), EFI_SUCCESS);
  EXPECT_EQ(recorder.log, expected) << "ReinstallProtocolInterface";
  // At TPL_CALLBACK only the TPL_NOTIFY one runs before the install returns.
  recorder.log.clear();
  // A notification runs only when its TPL is above the current one. At 8 the one at 16 still gets
  // through, while the one at 8 waits until RestoreTPL lowers the level.
  const EFI_TPL old = bs()->RaiseTPL(TPL_CALLBACK);
  // The old interface must be the one now on the handle, &two_ from the multiple install above.
  ASSERT_EQ(bs()->ReinstallProtocolInterface(multiple, &kWatched, &two_, &one_), EFI_SUCCESS);
  EXPECT_EQ(recorder.log, (Log{"notify@16"}));
  bs()->RestoreTPL(old);
  EXPECT_EQ(recorder.log, expected);
}

}  // namespace
}  // namespace dxesim::testing

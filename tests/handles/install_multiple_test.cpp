// InstallMultipleProtocolInterfaces and UninstallMultipleProtocolInterfaces:
// variable argument lists in the Microsoft x64 convention, all or nothing.
#include <gtest/gtest.h>

#include <cstring>

#include "../events/notify_recorder.h"
#include "dxesim/handles.h"
#include "platform_fixture.h"
#include "uefi/device_path.h"

namespace dxesim::testing {
namespace {

// Passes lists of GUID and interface pairs, each ended by a null pointer, to the two
// variable-argument services, then checks both the returned status and what the handle database
// holds afterwards. The failing lists start with a valid pair, so the service has work to undo or
// hold back before the bad pair decides the result. Notifications, installation records and the
// caller's handle variable are checked as well as the interfaces. The device path tests add a rule
// of their own: paths are compared by content, within the memory that holds them.
constexpr EFI_GUID kFirst = MakeGuid("F1F1F1F1-0001-4000-8000-0000000000F1");
constexpr EFI_GUID kSecond = MakeGuid("F2F2F2F2-0002-4000-8000-0000000000F2");
constexpr EFI_GUID kThird = MakeGuid("F3F3F3F3-0003-4000-8000-0000000000F3");
constexpr EFI_GUID kDevicePath = MakeGuid("09576E91-6D3F-11D2-8E39-00A0C969723B");

#pragma pack(push, 1)
// Packed, so the end node follows the PCI node with no gap. A reader steps from node to node by
// the length in each header, here 6 bytes and then 4, and padding between them would be read as a
// node.
struct PciPath {
  PCI_DEVICE_PATH pci;
  EFI_END_DEVICE_PATH end;
};
#pragma pack(pop)

PciPath MakePciPath(UINT8 device) {
  // Zeroing leaves the PCI function at 0, so two calls with the same device number give
  // byte-identical paths. The duplicate test depends on that.
  PciPath path{};
  path.pci.Header = {HARDWARE_DEVICE_PATH, HW_PCI_DP, {sizeof(PCI_DEVICE_PATH), 0}};
  path.pci.Device = device;
  path.end.Header = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_END_DEVICE_PATH), 0}};
  return path;
}

class InstallMultipleTest : public PlatformTest {
 protected:
  HandleDatabase& db() { return platform().handles(); }
  bool Has(EFI_HANDLE handle, const EFI_GUID& protocol) {
    void* interface = nullptr;
    // IsHandle goes first because HandleProtocol on a value that is not a handle records a fault
    // as well as failing, and a mere query should not do that.
    return db().IsHandle(handle) && bs()->HandleProtocol(handle, &protocol, &interface) == EFI_SUCCESS;
  }

  // Only the addresses matter: they are the interface pointers, and passing the wrong one is how a
  // test names an interface that is not installed.
  int first_ = 1, second_ = 2, third_ = 3;
};

TEST_F(InstallMultipleTest, InstallsEveryPairOnOneNewHandle) {
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(bs()->InstallMultipleProtocolInterfaces(&handle, &kFirst, &first_, &kSecond, &second_, &kThird, &third_,
                                                    nullptr),
            EFI_SUCCESS);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(db().HandlesWith(kFirst), (std::vector<EFI_HANDLE>{handle}));
  EXPECT_EQ(db().HandlesWith(kThird), (std::vector<EFI_HANDLE>{handle}));
  void* interface = nullptr;
  ASSERT_EQ(bs()->HandleProtocol(handle, &kSecond, &interface), EFI_SUCCESS);
  EXPECT_EQ(interface, &second_);
}

TEST_F(InstallMultipleTest, AFailureOnANewHandleLeavesNothingBehind) {
  NotifyRecorder recorder;
  EFI_EVENT event = nullptr;
  void* registration = nullptr;
  bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, recorder.Note("first"), &event);
  bs()->RegisterProtocolNotify(&kFirst, event, &registration);
  // Counted just before the call, since the list also holds installations made earlier. An
  // unchanged count shows that a rolled-back pair leaves no record at all, not even one marked
  // removed.
  const std::size_t installs = db().Installs().size();

  EFI_HANDLE handle = nullptr;
  // The third pair repeats kFirst, which the first pair already supplied for this handle, so the
  // call fails with two good pairs ahead of the bad one.
  EXPECT_EQ(bs()->InstallMultipleProtocolInterfaces(&handle, &kFirst, &first_, &kSecond, &second_, &kFirst, &third_,
                                                    nullptr),
            EFI_INVALID_PARAMETER);
  ExpectOneFault("InstallMultipleProtocolInterfaces");
  EXPECT_EQ(handle, nullptr);
  EXPECT_TRUE(db().HandlesWith(kFirst).empty());
  EXPECT_TRUE(db().HandlesWith(kSecond).empty());
  EXPECT_EQ(db().Installs().size(), installs);
  EXPECT_TRUE(recorder.log.empty()) << "no notification for what was rolled back";
  EFI_HANDLE found = nullptr;
  UINTN size = sizeof(found);
  // The registration keeps its own queue of new handles, so it is checked apart from the event:
  // nothing may be waiting there either.
  EXPECT_EQ(bs()->LocateHandle(ByRegisterNotify, nullptr, registration, &size, &found), EFI_NOT_FOUND);
}

TEST_F(InstallMultipleTest, AFailureOnAnExistingHandleKeepsWhatWasThere) {
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(bs()->InstallProtocolInterface(&handle, &kThird, EFI_NATIVE_INTERFACE, &third_), EFI_SUCCESS);
  EFI_HANDLE same = handle;
  // kFirst is acceptable and kThird clashes with what the handle has. Afterwards kFirst must be
  // gone, while kThird must still give third_ and not second_.
  EXPECT_EQ(bs()->InstallMultipleProtocolInterfaces(&handle, &kFirst, &first_, &kThird, &second_, nullptr),
            EFI_INVALID_PARAMETER);
  ExpectOneFault("InstallMultipleProtocolInterfaces");
  EXPECT_EQ(handle, same);
  EXPECT_FALSE(Has(handle, kFirst));
  EXPECT_EQ(db().Locate(kThird), &third_);
}

TEST_F(InstallMultipleTest, NotificationsRunOnceEveryInterfaceIsInstalled) {
  NotifyRecorder recorder;
  bool second_present = false;
  EFI_EVENT event = nullptr;
  void* registration = nullptr;
  bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, recorder.Note("first", [&](EFI_EVENT) {
    void* interface = nullptr;
    // Looks up kSecond from inside the notification for kFirst. It can be found only if the
    // service holds notifications back until the last pair is in.
    second_present = bs()->LocateProtocol(&kSecond, nullptr, &interface) == EFI_SUCCESS;
  }),
                    &event);
  bs()->RegisterProtocolNotify(&kFirst, event, &registration);

  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(bs()->InstallMultipleProtocolInterfaces(&handle, &kFirst, &first_, &kSecond, &second_, nullptr),
            EFI_SUCCESS);
  // One entry, because only kFirst is registered; the 8 is TPL_CALLBACK, the level the event was
  // created with.
  EXPECT_EQ(recorder.log, (std::vector<std::string>{"first@8"}));
  EXPECT_TRUE(second_present);
}

TEST_F(InstallMultipleTest, ADevicePathAlreadyInstalledIsRefused) {
  PciPath installed = MakePciPath(31);
  PciPath same = MakePciPath(31);
  PciPath other = MakePciPath(2);
  EFI_HANDLE first = nullptr;
  ASSERT_EQ(bs()->InstallMultipleProtocolInterfaces(&first, &kDevicePath, &installed, nullptr), EFI_SUCCESS);

  EFI_HANDLE handle = nullptr;
  // The paths at same and installed have different addresses but equal bytes, so this refusal
  // shows a comparison by content. The kFirst pair before it must not survive.
  EXPECT_EQ(bs()->InstallMultipleProtocolInterfaces(&handle, &kFirst, &first_, &kDevicePath, &same, nullptr),
            EFI_ALREADY_STARTED);
  EXPECT_EQ(handle, nullptr);
  EXPECT_TRUE(db().HandlesWith(kFirst).empty());
  // The refused call left handle null, so this one again asks for a new handle, and kFirst is free
  // to be installed.
  EXPECT_EQ(bs()->InstallMultipleProtocolInterfaces(&handle, &kFirst, &first_, &kDevicePath, &other, nullptr),
            EFI_SUCCESS);
}

TEST_F(InstallMultipleTest, ADevicePathIsReadNoFurtherThanItsOwnersMemory) {
  // An installed path, and one whose PCI node is not followed by its end
  // node: the pool buffer ends where the next node would begin.
  PciPath installed = MakePciPath(31);
  EFI_HANDLE first = nullptr;
  ASSERT_EQ(bs()->InstallMultipleProtocolInterfaces(&first, &kDevicePath, &installed, nullptr), EFI_SUCCESS);
  void* cut = nullptr;
  ASSERT_EQ(bs()->AllocatePool(EfiBootServicesData, sizeof(PCI_DEVICE_PATH), &cut), EFI_SUCCESS);
  const PciPath whole = MakePciPath(31);
  std::memcpy(cut, &whole.pci, sizeof(PCI_DEVICE_PATH));

  // Unlike every installed path, so not refused as a duplicate.
  EFI_HANDLE handle = nullptr;
  EXPECT_EQ(bs()->InstallMultipleProtocolInterfaces(&handle, &kDevicePath, cut, nullptr), EFI_SUCCESS);
  // Comparing a later path with the cut one reads it no further either.
  PciPath other = MakePciPath(2);
  EFI_HANDLE third = nullptr;
  EXPECT_EQ(bs()->InstallMultipleProtocolInterfaces(&third, &kDevicePath, &other, nullptr), EFI_SUCCESS);
  // Uninstalled before the pool is freed; in the other order the database would still hold a
  // pointer to freed memory, which a later path comparison could read.
  EXPECT_EQ(bs()->UninstallMultipleProtocolInterfaces(handle, &kDevicePath, cut, nullptr), EFI_SUCCESS);
  EXPECT_EQ(bs()->FreePool(cut), EFI_SUCCESS);
}

TEST_F(InstallMultipleTest, UninstallMultipleIsAllOrNothing) {
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(bs()->InstallMultipleProtocolInterfaces(&handle, &kFirst, &first_, &kSecond, &second_, nullptr),
            EFI_SUCCESS);
  // kFirst is named correctly, but kSecond is paired with third_ instead of second_. The mismatch
  // in the second pair must also keep the first one installed.
  EXPECT_EQ(bs()->UninstallMultipleProtocolInterfaces(handle, &kFirst, &first_, &kSecond, &third_, nullptr),
            EFI_INVALID_PARAMETER);
  ExpectOneFault("UninstallMultipleProtocolInterfaces");
  EXPECT_TRUE(Has(handle, kFirst));
  EXPECT_TRUE(Has(handle, kSecond));
  for (const InstallRecord& record : db().Installs()) {
    // The records must agree with the handle: a removal that did not take effect may not stay
    // marked as one.
    if (record.handle == handle) EXPECT_FALSE(record.removed);
  }

  // The pairs come in the opposite order to their installation, which is allowed because each is
  // found by its GUID and interface.
  ASSERT_EQ(bs()->UninstallMultipleProtocolInterfaces(handle, &kSecond, &second_, &kFirst, &first_, nullptr),
            EFI_SUCCESS);
  EXPECT_FALSE(db().IsHandle(handle)) << "its last protocols are gone";
}

}  // namespace
}  // namespace dxesim::testing

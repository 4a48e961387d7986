// The handle and protocol database through the boot services table.
#include <gtest/gtest.h>

#include <functional>

#include "dxesim/events.h"
#include "dxesim/handles.h"
#include "dxesim/memory.h"
#include "platform_fixture.h"
#include "uefi/device_path.h"

namespace dxesim::testing {
namespace {

// Calls the protocol services through the boot services table and compares their answers with the
// database's own view: its handles, its lookups and its list of installation records. Ordinary
// misses, such as an absent protocol, are told apart from misuse, which must also record one fault
// under the service's name. The fixture notes how many records the platform made before the test,
// so that a test can count its own. Later tests feed the services null, stale and out-of-range
// pointers from tables of calls and check that nothing was installed by them.
constexpr EFI_GUID kProtocolA = MakeGuid("A0A0A0A0-0001-4000-8000-00000000000A");
constexpr EFI_GUID kProtocolB = MakeGuid("B0B0B0B0-0002-4000-8000-00000000000B");
// No test here installs this one, so a lookup of it must miss whatever else is present.
constexpr EFI_GUID kAbsent = MakeGuid("C0C0C0C0-0003-4000-8000-00000000000C");

// Values that fault when dereferenced: the database must only look them up.
EFI_HANDLE const kUnmappedHandle = reinterpret_cast<EFI_HANDLE>(0x10);
// With 48-bit addresses, bits 47 to 63 of a pointer must all be equal, and here they are not.
// Reading through it raises a general protection fault, whereas the small value above gives a page
// fault, so the two cover different ways to crash.
EFI_HANDLE const kNonCanonicalHandle = reinterpret_cast<EFI_HANDLE>(0xDEAD000000000000ULL);

class ProtocolDatabaseTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    // Read after the base SetUp, when the platform's own installations are already in the list;
    // taken earlier, they would count as the test's.
    platform_installs_ = db().Installs().size();
  }
  EFI_HANDLE InstallNew(const EFI_GUID& protocol, void* interface) {
    // Null asks the service for a new handle, so two calls never share one. A failed install is
    // reported but does not stop the test, so callers that need the handle check it themselves.
    EFI_HANDLE handle = nullptr;
    EXPECT_EQ(bs()->InstallProtocolInterface(&handle, &protocol, EFI_NATIVE_INTERFACE, interface), EFI_SUCCESS);
    return handle;
  }
  HandleDatabase& db() { return platform().handles(); }
  // Installations made by this test (the platform installs its own first).
  std::vector<InstallRecord> Mine() {
    const auto& all = db().Installs();
    // Records are appended and kept after removal, so everything past the starting count belongs
    // to the test. With 5 platform records and 2 from the test, this copies indexes 5 and 6. The
    // result is a snapshot: call it again after further installs.
    return {all.begin() + static_cast<std::ptrdiff_t>(platform_installs_), all.end()};
  }

  std::size_t platform_installs_ = 0;
  // The addresses serve as interfaces: a_ and a2_ are two providers of the same protocol, and b_
  // also stands in as an interface that does not match.
  int a_ = 1, a2_ = 2, b_ = 3;
};

TEST_F(ProtocolDatabaseTest, NullHandleAsksForANewHandle) {
  EFI_HANDLE first = InstallNew(kProtocolA, &a_);
  EFI_HANDLE second = InstallNew(kProtocolA, &a2_);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, second);
  EXPECT_TRUE(db().IsHandle(first));

  void* found = nullptr;
  EXPECT_EQ(bs()->HandleProtocol(second, &kProtocolA, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &a2_);
  // With no registration the search covers the whole database, and of the two handles that have
  // the protocol the one created first wins.
  EXPECT_EQ(bs()->LocateProtocol(&kProtocolA, nullptr, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &a_) << "the first handle that has it";
  EXPECT_EQ(db().Locate(kProtocolA), &a_);
  EXPECT_EQ(db().HandlesWith(kProtocolA), (std::vector<EFI_HANDLE>{first, second}));

  // The newest record is last. The owner is "host" because the test itself made the call, not a
  // loaded image.
  const InstallRecord& record = db().Installs().back();
  EXPECT_EQ(record.protocol, kProtocolA);
  EXPECT_EQ(record.handle, second);
  EXPECT_EQ(record.owner, "host");
  EXPECT_FALSE(record.removed);
}

TEST_F(ProtocolDatabaseTest, AbsentProtocolsAreNotFoundWithoutFaults) {
  EFI_HANDLE handle = InstallNew(kProtocolA, &a_);
  // Set to a non-null value first, so that the null seen afterwards proves the service cleared the
  // output on failure.
  void* found = &a_;
  // The two services differ on a miss: a valid handle without the protocol gives EFI_UNSUPPORTED,
  // while a search that finds no handle gives EFI_NOT_FOUND.
  EXPECT_EQ(bs()->HandleProtocol(handle, &kAbsent, &found), EFI_UNSUPPORTED);
  EXPECT_EQ(found, nullptr);
  found = &a_;
  EXPECT_EQ(bs()->LocateProtocol(&kAbsent, nullptr, &found), EFI_NOT_FOUND);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(bs()->UninstallProtocolInterface(handle, &kProtocolA, &b_), EFI_NOT_FOUND) << "wrong interface";
  EXPECT_EQ(bs()->UninstallProtocolInterface(handle, &kAbsent, &a_), EFI_NOT_FOUND);
}

TEST_F(ProtocolDatabaseTest, AHandleDisappearsWithItsLastProtocol) {
  EFI_HANDLE handle = InstallNew(kProtocolA, &a_);
  ASSERT_EQ(bs()->InstallProtocolInterface(&handle, &kProtocolB, EFI_NATIVE_INTERFACE, &b_), EFI_SUCCESS);
  // Protocol B is still on the handle, so the handle must outlive this removal; only the next one
  // empties it.
  ASSERT_EQ(bs()->UninstallProtocolInterface(handle, &kProtocolA, &a_), EFI_SUCCESS);
  EXPECT_TRUE(db().IsHandle(handle));
  ASSERT_EQ(bs()->UninstallProtocolInterface(handle, &kProtocolB, &b_), EFI_SUCCESS);
  EXPECT_FALSE(db().IsHandle(handle));

  void* found = nullptr;
  // The variable still holds the old value, which is no longer a handle. That is misuse and
  // records a fault, unlike asking a live handle for a protocol it lacks.
  EXPECT_EQ(bs()->HandleProtocol(handle, &kProtocolB, &found), EFI_INVALID_PARAMETER);
  ExpectOneFault("HandleProtocol");
  // The stale value is not null, so this is not a request for a new handle either.
  EXPECT_EQ(bs()->InstallProtocolInterface(&handle, &kProtocolA, EFI_NATIVE_INTERFACE, &a_), EFI_INVALID_PARAMETER)
      << "a vanished handle is not revived";
  ExpectOneFault("InstallProtocolInterface");

  // Uninstalling marks a record and does not erase it, and the refused install adds none, so the
  // two original installations remain.
  ASSERT_EQ(Mine().size(), 2u);
  EXPECT_TRUE(Mine()[0].removed);
  EXPECT_EQ(Mine()[0].removed_by, "host");
}

TEST_F(ProtocolDatabaseTest, InstallingAProtocolTwiceOnAHandleIsRefused) {
  EFI_HANDLE handle = InstallNew(kProtocolA, &a_);
  // A different interface makes no difference: a handle has at most one interface per protocol,
  // and the first one stays.
  EXPECT_EQ(bs()->InstallProtocolInterface(&handle, &kProtocolA, EFI_NATIVE_INTERFACE, &a2_),
            EFI_INVALID_PARAMETER);
  ExpectOneFault("InstallProtocolInterface");
  EXPECT_EQ(db().Locate(kProtocolA), &a_);
  EXPECT_EQ(Mine().size(), 1u);
}

TEST_F(ProtocolDatabaseTest, ReinstallReplacesTheInterface) {
  EFI_HANDLE handle = InstallNew(kProtocolA, &a_);
  // The old interface must be the one installed. b_ is not, so nothing changes and no record is
  // added.
  EXPECT_EQ(bs()->ReinstallProtocolInterface(handle, &kProtocolA, &b_, &a2_), EFI_NOT_FOUND);
  ASSERT_EQ(bs()->ReinstallProtocolInterface(handle, &kProtocolA, &a_, &a2_), EFI_SUCCESS);
  EXPECT_EQ(db().Locate(kProtocolA), &a2_);
  // A reinstall shows up as two records on the same handle: the old interface marked removed, then
  // the new one.
  ASSERT_EQ(Mine().size(), 2u);
  EXPECT_TRUE(Mine()[0].removed);
  EXPECT_FALSE(Mine()[1].removed);
  EXPECT_EQ(Mine()[1].handle, handle);
}

TEST_F(ProtocolDatabaseTest, LocateHandleTellsTheSizeItNeeds) {
  EFI_HANDLE h1 = InstallNew(kProtocolA, &a_);
  InstallNew(kProtocolB, &b_);
  EFI_HANDLE h3 = InstallNew(kProtocolA, &a2_);

  EFI_HANDLE buffer[4] = {};
  // Two handles match, so 16 bytes are needed with 8-byte handles. Both 0 and 8 are too small, and
  // each must report the full 16, not the shortfall.
  for (UINTN offered : {UINTN{0}, sizeof(EFI_HANDLE)}) {
    UINTN size = offered;
    EXPECT_EQ(bs()->LocateHandle(ByProtocol, &kProtocolA, nullptr, &size, buffer), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 2 * sizeof(EFI_HANDLE));
  }
  // The size is both input and output: 32 bytes are offered and 16 are reported as used.
  UINTN size = sizeof(buffer);
  ASSERT_EQ(bs()->LocateHandle(ByProtocol, &kProtocolA, nullptr, &size, buffer), EFI_SUCCESS);
  EXPECT_EQ(size, 2 * sizeof(EFI_HANDLE));
  EXPECT_EQ(buffer[0], h1);
  // The handle with only kProtocolB was created between these two and must be skipped without
  // leaving a gap.
  EXPECT_EQ(buffer[1], h3);

  // Offered again in full, because the call before reduced it to the 16 bytes it used.
  size = sizeof(buffer);
  EXPECT_EQ(bs()->LocateHandle(ByProtocol, &kAbsent, nullptr, &size, buffer), EFI_NOT_FOUND);

  // Every handle, the platform's own (the status-code protocol) included.
  size = 0;
  // A null buffer is acceptable while the size is 0, since this only asks how much is needed. With
  // a non-zero size the same null is a bad argument.
  EXPECT_EQ(bs()->LocateHandle(AllHandles, nullptr, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_GE(size, 3 * sizeof(EFI_HANDLE));
}

TEST_F(ProtocolDatabaseTest, LocateHandleBufferAndProtocolsPerHandleGiveTheCallerPool) {
  // B is installed before A, so the order checked below cannot come from sorting the GUIDs.
  EFI_HANDLE handle = InstallNew(kProtocolB, &b_);
  ASSERT_EQ(bs()->InstallProtocolInterface(&handle, &kProtocolA, EFI_NATIVE_INTERFACE, &a_), EFI_SUCCESS);

  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  ASSERT_EQ(bs()->LocateHandleBuffer(ByProtocol, &kProtocolA, nullptr, &count, &handles), EFI_SUCCESS);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(handles[0], handle);
  // The service allocates the array, but the memory is charged to the caller, who has to free it.
  EXPECT_EQ(platform().memory().OwnerOf(reinterpret_cast<std::uintptr_t>(handles)), "host");
  EXPECT_EQ(bs()->FreePool(handles), EFI_SUCCESS);

  EFI_GUID** guids = nullptr;
  ASSERT_EQ(bs()->ProtocolsPerHandle(handle, &guids, &count), EFI_SUCCESS);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(*guids[0], kProtocolB) << "installation order";
  EXPECT_EQ(*guids[1], kProtocolA);
  EXPECT_EQ(bs()->FreePool(guids), EFI_SUCCESS);

  // A stray pointer is put here, and count is still 2 from the last call, so the checks below show
  // that both outputs are reset when nothing is found.
  handles = reinterpret_cast<EFI_HANDLE*>(&a_);
  EXPECT_EQ(bs()->LocateHandleBuffer(ByProtocol, &kAbsent, nullptr, &count, &handles), EFI_NOT_FOUND);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(handles, nullptr);
}

TEST_F(ProtocolDatabaseTest, LocateHandleBufferReportsAFailedAllocation) {
  InstallNew(kProtocolA, &a_);
  // Armed after the install, so that the allocation that fails is the one for the handle array and
  // not one made while setting up.
  platform().memory().FailNthAllocation(1);
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  EXPECT_EQ(bs()->LocateHandleBuffer(ByProtocol, &kProtocolA, nullptr, &count, &handles), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(handles, nullptr);
}

TEST_F(ProtocolDatabaseTest, OpenProtocolKeepsOneDriverPerInterface) {
  EFI_HANDLE controller = InstallNew(kProtocolA, &a_);
  EFI_HANDLE driver1 = InstallNew(kProtocolB, &b_);
  EFI_HANDLE driver2 = InstallNew(kProtocolB, &b_);
  void* found = nullptr;

  // Opening by driver claims the interface for one agent. The same agent asking again gets
  // EFI_ALREADY_STARTED, and a different agent gets EFI_ACCESS_DENIED.
  EXPECT_EQ(bs()->OpenProtocol(controller, &kProtocolA, &found, driver1, controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
  EXPECT_EQ(found, &a_);
  EXPECT_EQ(bs()->OpenProtocol(controller, &kProtocolA, &found, driver1, controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_ALREADY_STARTED);
  EXPECT_EQ(found, &a_);
  EXPECT_EQ(bs()->OpenProtocol(controller, &kProtocolA, &found, driver2, controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_ACCESS_DENIED);
  // A plain get does not compete with the driver's claim, so driver2 succeeds here although it was
  // refused just above.
  EXPECT_EQ(bs()->OpenProtocol(controller, &kProtocolA, &found, driver2, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL),
            EFI_SUCCESS);
  // A test open only asks whether the protocol is there, so a null interface pointer is
  // acceptable; the get form rejects it.
  EXPECT_EQ(bs()->OpenProtocol(controller, &kProtocolA, nullptr, driver2, nullptr, EFI_OPEN_PROTOCOL_TEST_PROTOCOL),
            EFI_SUCCESS);
  EXPECT_EQ(bs()->OpenProtocol(controller, &kAbsent, nullptr, driver2, nullptr, EFI_OPEN_PROTOCOL_TEST_PROTOCOL),
            EFI_UNSUPPORTED);

  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
  UINTN count = 0;
  ASSERT_EQ(bs()->OpenProtocolInformation(controller, &kProtocolA, &entries, &count), EFI_SUCCESS);
  // Five opens of kProtocolA leave two entries. The two refused ones add nothing, and driver2's
  // successful get and test leave one between them.
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(entries[0].AgentHandle, driver1);
  EXPECT_EQ(entries[0].Attributes, EFI_OPEN_PROTOCOL_BY_DRIVER);
  EXPECT_EQ(entries[1].AgentHandle, driver2);
  bs()->FreePool(entries);

  EXPECT_EQ(bs()->UninstallProtocolInterface(controller, &kProtocolA, &a_), EFI_ACCESS_DENIED) << "a driver holds it";
  // Closing driver1's claim is enough for the uninstall to succeed. The entry of driver2 is never
  // closed, so a plain get does not hold the interface in place.
  EXPECT_EQ(bs()->CloseProtocol(controller, &kProtocolA, driver1, controller), EFI_SUCCESS);
  EXPECT_EQ(bs()->CloseProtocol(controller, &kProtocolA, driver1, controller), EFI_NOT_FOUND);
  EXPECT_EQ(bs()->UninstallProtocolInterface(controller, &kProtocolA, &a_), EFI_SUCCESS);
}

TEST_F(ProtocolDatabaseTest, DriverModelServicesFindNothingToDo) {
  EFI_HANDLE handle = InstallNew(kProtocolA, &a_);
  // The test has installed no driver binding, so there is nobody to ask. Connecting reports that
  // as EFI_NOT_FOUND, while disconnecting with nothing attached counts as success.
  EXPECT_EQ(bs()->ConnectController(handle, nullptr, nullptr, TRUE), EFI_NOT_FOUND);
  EXPECT_EQ(bs()->DisconnectController(handle, nullptr, nullptr), EFI_SUCCESS);
  // The shortest valid path: a lone end node whose length is 4, the size of the header itself,
  // with the low byte first.
  EFI_DEVICE_PATH_PROTOCOL end{END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
  EFI_DEVICE_PATH_PROTOCOL* path = &end;
  EFI_HANDLE device = nullptr;
  EXPECT_EQ(bs()->LocateDevicePath(&kProtocolA, &path, &device), EFI_NOT_FOUND);
}

// Each row: a call that breaks one rule, and the service that must record it.
struct BadCall {
  // Used twice: as the trace that identifies the failing row and as the name the recorded fault
  // must carry.
  const char* service;
  // Run later, in the loop, so captured variables have the values they hold at that moment and not
  // those from when the table was built.
  std::function<EFI_STATUS()> call;
};

TEST_F(ProtocolDatabaseTest, BadArgumentsAreRefusedAndRecorded) {
  // A live handle with a real protocol, so that each row can keep its other arguments valid and
  // the refusal comes from the argument under test.
  EFI_HANDLE handle = InstallNew(kProtocolA, &a_);
  EFI_HANDLE fresh = nullptr;
  void* out = nullptr;
  void* registration = nullptr;
  // Zero, so that a null buffer is no error in the row with the null GUID. The next row raises it
  // to 64 to make the null buffer the mistake.
  UINTN size = 0;
  UINTN count = 0;
  EFI_HANDLE* buffer = nullptr;
  EFI_GUID** guids = nullptr;
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
  EFI_EVENT event = nullptr;
  bs()->CreateEvent(0, 0, nullptr, nullptr, &event);

  // Besides nulls and bad handles, the rows cover values outside an enumeration, an open attribute
  // that UEFI does not define, and a handle opened as its own child controller. The order of the
  // rows matters, because they share the captured variables.
  const BadCall calls[] = {
      {"InstallProtocolInterface", [&] { return bs()->InstallProtocolInterface(nullptr, &kProtocolB, EFI_NATIVE_INTERFACE, &b_); }},
      {"InstallProtocolInterface", [&] { return bs()->InstallProtocolInterface(&fresh, nullptr, EFI_NATIVE_INTERFACE, &b_); }},
      {"InstallProtocolInterface", [&] { return bs()->InstallProtocolInterface(&fresh, &kProtocolB, static_cast<EFI_INTERFACE_TYPE>(1), &b_); }},
      {"UninstallProtocolInterface", [&] { return bs()->UninstallProtocolInterface(kUnmappedHandle, &kProtocolA, &a_); }},
      {"UninstallProtocolInterface", [&] { return bs()->UninstallProtocolInterface(handle, nullptr, &a_); }},
      {"ReinstallProtocolInterface", [&] { return bs()->ReinstallProtocolInterface(kNonCanonicalHandle, &kProtocolA, &a_, &a2_); }},
      {"HandleProtocol", [&] { return bs()->HandleProtocol(nullptr, &kProtocolA, &out); }},
      {"HandleProtocol", [&] { return bs()->HandleProtocol(handle, nullptr, &out); }},
      {"HandleProtocol", [&] { return bs()->HandleProtocol(handle, &kProtocolA, nullptr); }},
      {"HandleProtocol", [&] { return bs()->HandleProtocol(kUnmappedHandle, &kProtocolA, &out); }},
      {"RegisterProtocolNotify", [&] { return bs()->RegisterProtocolNotify(nullptr, event, &registration); }},
      {"RegisterProtocolNotify", [&] { return bs()->RegisterProtocolNotify(&kProtocolA, event, nullptr); }},
      {"LocateHandle", [&] { return bs()->LocateHandle(ByProtocol, &kProtocolA, nullptr, nullptr, nullptr); }},
      {"LocateHandle", [&] { return bs()->LocateHandle(ByProtocol, nullptr, nullptr, &size, nullptr); }},
      {"LocateHandle", [&] { size = 64; return bs()->LocateHandle(ByProtocol, &kProtocolA, nullptr, &size, nullptr); }},
      {"LocateHandle", [&] { return bs()->LocateHandle(ByRegisterNotify, nullptr, kUnmappedHandle, &size, nullptr); }},
      {"LocateHandle", [&] { return bs()->LocateHandle(static_cast<EFI_LOCATE_SEARCH_TYPE>(9), nullptr, nullptr, &size, nullptr); }},
      {"LocateHandleBuffer", [&] { return bs()->LocateHandleBuffer(ByProtocol, &kProtocolA, nullptr, nullptr, &buffer); }},
      {"LocateHandleBuffer", [&] { return bs()->LocateHandleBuffer(ByProtocol, &kProtocolA, nullptr, &count, nullptr); }},
      {"LocateProtocol", [&] { return bs()->LocateProtocol(nullptr, nullptr, &out); }},
      {"LocateProtocol", [&] { return bs()->LocateProtocol(&kProtocolA, nullptr, nullptr); }},
      {"LocateProtocol", [&] { return bs()->LocateProtocol(&kProtocolA, kNonCanonicalHandle, &out); }},
      {"OpenProtocol", [&] { return bs()->OpenProtocol(handle, &kProtocolA, nullptr, nullptr, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL); }},
      {"OpenProtocol", [&] { return bs()->OpenProtocol(handle, &kProtocolA, &out, nullptr, nullptr, 0x40); }},
      {"OpenProtocol", [&] { return bs()->OpenProtocol(handle, &kProtocolA, &out, kUnmappedHandle, handle, EFI_OPEN_PROTOCOL_BY_DRIVER); }},
      {"OpenProtocol", [&] { return bs()->OpenProtocol(handle, &kProtocolA, &out, handle, handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER); }},
      {"CloseProtocol", [&] { return bs()->CloseProtocol(handle, &kProtocolA, kUnmappedHandle, nullptr); }},
      {"CloseProtocol", [&] { return bs()->CloseProtocol(handle, nullptr, handle, nullptr); }},
      {"OpenProtocolInformation", [&] { return bs()->OpenProtocolInformation(kUnmappedHandle, &kProtocolA, &entries, &count); }},
      {"OpenProtocolInformation", [&] { return bs()->OpenProtocolInformation(handle, &kProtocolA, nullptr, &count); }},
      {"ProtocolsPerHandle", [&] { return bs()->ProtocolsPerHandle(kNonCanonicalHandle, &guids, &count); }},
      {"ProtocolsPerHandle", [&] { return bs()->ProtocolsPerHandle(handle, nullptr, &count); }},
      {"LocateDevicePath", [&] { return bs()->LocateDevicePath(&kProtocolA, nullptr, &fresh); }},
      {"ConnectController", [&] { return bs()->ConnectController(kUnmappedHandle, nullptr, nullptr, FALSE); }},
      {"DisconnectController", [&] { return bs()->DisconnectController(handle, kUnmappedHandle, nullptr); }},
  };
  for (const BadCall& bad : calls) {
    SCOPED_TRACE(bad.service);
    EXPECT_EQ(bad.call(), EFI_INVALID_PARAMETER);
    // Checked inside the loop, so a row that records no fault, or two, is caught in that row and
    // not hidden by its neighbours.
    ExpectOneFault(bad.service);
  }
  // Several rows offer this as the place for a new handle; null shows that no refused call created
  // one. The single record below is the one from InstallNew.
  EXPECT_EQ(fresh, nullptr);
  EXPECT_EQ(Mine().size(), 1u);
}

TEST_F(ProtocolDatabaseTest, PointersOutsideTheCallersMemoryAreRefusedNotFollowed) {
  EFI_HANDLE handle = InstallNew(kProtocolA, &a_);
  // A second handle with the protocol makes the full answer 16 bytes, twice what one_slot can
  // hold.
  InstallNew(kProtocolA, &a2_);
  void* keep = nullptr;
  void* freed = nullptr;
  EFI_HANDLE* one_slot = nullptr;
  ASSERT_EQ(bs()->AllocatePool(EfiBootServicesData, 16, &keep), EFI_SUCCESS);  // keeps the pool pages
  ASSERT_EQ(bs()->AllocatePool(EfiBootServicesData, 32, &freed), EFI_SUCCESS);
  ASSERT_EQ(bs()->AllocatePool(EfiBootServicesData, sizeof(EFI_HANDLE), reinterpret_cast<void**>(&one_slot)),
            EFI_SUCCESS);
  // Freed only after one_slot was allocated; the other way round, the pool could hand the same
  // memory out again and the stale pointer would be valid.
  ASSERT_EQ(bs()->FreePool(freed), EFI_SUCCESS);
  // Deliberately kept after the free. It is neither null nor misaligned, so only a check of who
  // owns the memory can tell that it must not be read.
  const auto* freed_guid = static_cast<const EFI_GUID*>(freed);
  const auto* unmapped_guid = reinterpret_cast<const EFI_GUID*>(0x800);
  // The classic slip: the handle itself where a pointer to it belongs.
  auto* handle_as_pointer = reinterpret_cast<EFI_HANDLE*>(handle);
  auto* freed_out = static_cast<void**>(freed);
  EFI_HANDLE fresh = nullptr;
  // The claimed 16 bytes would satisfy the size check, but one_slot owns 8. The service has to
  // compare the claim with the allocation, or it writes the second handle past its end.
  UINTN size = 2 * sizeof(EFI_HANDLE);  // claims room for both handles
  UINTN count = 0;
  EFI_GUID** guids = nullptr;
  EFI_EVENT event = nullptr;
  bs()->CreateEvent(0, 0, nullptr, nullptr, &event);

  // These pointers are non-null, so null checks alone would let them through. They are stale,
  // unmapped, beyond the caller's allocation, or a handle used as an address, and both inputs and
  // outputs are covered.
  const BadCall calls[] = {
      {"InstallProtocolInterface", [&] { return bs()->InstallProtocolInterface(handle_as_pointer, &kProtocolB, EFI_NATIVE_INTERFACE, &b_); }},
      {"InstallProtocolInterface", [&] { return bs()->InstallProtocolInterface(&fresh, freed_guid, EFI_NATIVE_INTERFACE, &b_); }},
      {"UninstallProtocolInterface", [&] { return bs()->UninstallProtocolInterface(handle, unmapped_guid, &a_); }},
      {"ReinstallProtocolInterface", [&] { return bs()->ReinstallProtocolInterface(handle, freed_guid, &a_, &a2_); }},
      {"HandleProtocol", [&] { return bs()->HandleProtocol(handle, &kProtocolA, freed_out); }},
      {"RegisterProtocolNotify", [&] { return bs()->RegisterProtocolNotify(&kProtocolA, event, reinterpret_cast<void**>(handle)); }},
      {"LocateHandle", [&] { return bs()->LocateHandle(ByProtocol, &kProtocolA, nullptr, &size, one_slot); }},
      {"LocateHandle", [&] { return bs()->LocateHandle(ByProtocol, freed_guid, nullptr, &size, one_slot); }},
      {"LocateHandleBuffer", [&] { return bs()->LocateHandleBuffer(ByProtocol, &kProtocolA, nullptr, &count, reinterpret_cast<EFI_HANDLE**>(0x800)); }},
      {"LocateProtocol", [&] { return bs()->LocateProtocol(&kProtocolA, nullptr, reinterpret_cast<void**>(0xFEC00000)); }},
      {"OpenProtocol", [&] { return bs()->OpenProtocol(handle, &kProtocolA, freed_out, nullptr, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL); }},
      {"CloseProtocol", [&] { return bs()->CloseProtocol(handle, unmapped_guid, handle, nullptr); }},
      {"OpenProtocolInformation", [&] { return bs()->OpenProtocolInformation(handle, &kProtocolA, static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY**>(freed), &count); }},
      {"ProtocolsPerHandle", [&] { return bs()->ProtocolsPerHandle(handle, &guids, reinterpret_cast<UINTN*>(handle)); }},
      {"LocateDevicePath", [&] { return bs()->LocateDevicePath(&kProtocolA, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL**>(0x800), &fresh); }},
      {"InstallMultipleProtocolInterfaces", [&] { return bs()->InstallMultipleProtocolInterfaces(&fresh, &kProtocolB, &b_, unmapped_guid, &b_, nullptr); }},
      {"UninstallMultipleProtocolInterfaces", [&] { return bs()->UninstallMultipleProtocolInterfaces(handle, freed_guid, &a_, nullptr); }},
  };
  for (const BadCall& bad : calls) {
    SCOPED_TRACE(bad.service);
    EXPECT_EQ(bad.call(), EFI_INVALID_PARAMETER);
    ExpectOneFault(bad.service);
  }
  // One row gives InstallMultipleProtocolInterfaces a good pair before the bad GUID, so this also
  // checks that the good pair did not leave a handle behind.
  EXPECT_EQ(fresh, nullptr);
  // Only the two installs at the start count: the refused reinstall and installs added no record.
  EXPECT_EQ(Mine().size(), 2u);
  EXPECT_EQ(bs()->CloseEvent(event), EFI_SUCCESS);
  EXPECT_EQ(bs()->FreePool(one_slot), EFI_SUCCESS);
  EXPECT_EQ(bs()->FreePool(keep), EFI_SUCCESS);
}

TEST_F(ProtocolDatabaseTest, ProtocolServicesEndWithBootServices) {
  EFI_HANDLE handle = InstallNew(kProtocolA, &a_);
  // The key must match the current memory map, so it is read as part of the call. An allocation
  // made in between would change the map and make the key stale.
  ASSERT_EQ(bs()->ExitBootServices(nullptr, platform().memory().MapKey()), EFI_SUCCESS);
  void* found = nullptr;
  // The handle and the protocol are both fine, so the refusal comes only from boot services having
  // ended. The recorded fault tells it from the EFI_UNSUPPORTED of a missing protocol.
  EXPECT_EQ(bs()->HandleProtocol(handle, &kProtocolA, &found), EFI_UNSUPPORTED);
  ExpectOneFault("HandleProtocol");
  EXPECT_EQ(found, nullptr);
}

TEST_F(ProtocolDatabaseTest, ProtocolServicesAboveTplNotifyAreFaults) {
  // TPL_HIGH_LEVEL is 31 and TPL_NOTIFY is 16, the highest level at which these services may be
  // called.
  EFI_TPL old = bs()->RaiseTPL(TPL_HIGH_LEVEL);
  void* found = nullptr;
  // The call still does its work and gives the usual answer for an absent protocol; the wrong
  // level shows only in the fault. A test of the status alone would miss it.
  EXPECT_EQ(bs()->LocateProtocol(&kAbsent, nullptr, &found), EFI_NOT_FOUND);
  bs()->RestoreTPL(old);
  ExpectOneFault("LocateProtocol");
}

// Needs no platform, since the name lookups are static functions, so it is a plain TEST without
// the fixture.
TEST(ProtocolNames, KnownGuidsHaveNamesAndOthersTheirRegistryText) {
  // The GUID is given in lower case and comes back in upper case, so texts can be compared
  // whatever the case of the source.
  EXPECT_EQ(HandleDatabase::GuidText(MakeGuid("5b1b31a1-9562-11d2-8e3f-00a0c969723b")),
            "5B1B31A1-9562-11D2-8E3F-00A0C969723B");
  EXPECT_EQ(HandleDatabase::ProtocolName(MakeGuid("5B1B31A1-9562-11D2-8E3F-00A0C969723B")),
            "EFI_LOADED_IMAGE_PROTOCOL");
  constexpr EFI_GUID kNew = MakeGuid("12345678-9ABC-4DEF-8123-456789ABCDEF");
  // Has to come before the registration: an unknown GUID falls back to its text, and once a name
  // is registered the same lookup gives the name.
  EXPECT_EQ(HandleDatabase::ProtocolName(kNew), "12345678-9ABC-4DEF-8123-456789ABCDEF");
  RegisterGuidName(kNew, "TEST_PROTOCOL");
  EXPECT_EQ(HandleDatabase::ProtocolName(kNew), "TEST_PROTOCOL");
  // Event groups are looked up through EventCore, not through the protocol names.
  EXPECT_EQ(EventCore::GroupName(MakeGuid("7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B")), "EFI_EVENT_GROUP_READY_TO_BOOT");
}

}  // namespace
}  // namespace dxesim::testing

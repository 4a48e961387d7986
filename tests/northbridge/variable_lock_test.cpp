// The lock requests for "MemoryConfig" and "SaPegData": made during the
// start when the lock protocol is there, at its installation otherwise, and
// honoured by the variable service from the end of DXE on.
#include "dxesim/standins/variable_lock.h"
#include "northbridge_fixture.h"

namespace northbridge_testing {
namespace {

using Requests = std::vector<std::u16string>;

// Besides collecting the names in request order, this checks that the driver made each request.
Requests Names(const dxesim::standins::VariableLock& lock) {
  Requests names;
  for (const auto& r : lock.requests()) {
    EXPECT_EQ(r.by, "northbridge_init");
    names.push_back(r.name);
  }
  return names;
}

// Whole vectors are compared with this one, so a swapped, missing or repeated request fails.
const Requests kBothInOrder = {u"MemoryConfig", u"SaPegData"};

class VariableLockTest : public NorthbridgeTest {
 protected:
  void SetUp() override {
    NorthbridgeTest::SetUp();
    // Both variables exist before the start, so a later refusal concerns an existing value and its
    // bytes can be checked for change.
    Store(u"MemoryConfig", kMemoryConfigGuid, kNvBs, Bytes(16, 0xA5));
    Store(u"SaPegData", kSaPegDataGuid, kNvBs, Bytes(8, 0x5A));
  }
  EFI_STATUS Write(const CHAR16* name, const EFI_GUID& guid) {
    std::uint8_t data[4] = {1, 2, 3, 4};
    // The write goes through the runtime service, where locks are enforced, not through the
    // fixture's Store. It uses the attributes the variables were stored with, so an attribute
    // mismatch cannot be the reason for a refusal.
    return rt()->SetVariable(name, &guid, kNvBs, sizeof data, data);
  }
};

TEST_F(VariableLockTest, PresentAtStartBothRequestsAreMadeInOrderAndOnlyOnce) {
  auto& lock = dxesim::standins::InstallVariableLock(platform());
  StartNorthbridge();
  EXPECT_EQ(Names(lock), kBothInOrder);
  EXPECT_EQ(lock.requests()[0].guid, kMemoryConfigGuid);
  EXPECT_EQ(lock.requests()[1].guid, kSaPegDataGuid);
  // No notification was left for the protocol: another instance asks nothing.
  auto& second = dxesim::standins::InstallVariableLock(platform());
  EXPECT_TRUE(second.requests().empty());
}

// The requests are checked right after the installation with nothing run in between, so they must
// be made while the protocol is being installed. The second instance shows that the notification
// is used up by the first.
TEST_F(VariableLockTest, ArrivingLaterTheRequestsFollowItsInstallationOnce) {
  StartNorthbridge();
  auto& lock = dxesim::standins::InstallVariableLock(platform());
  EXPECT_EQ(Names(lock), kBothInOrder);
  auto& second = dxesim::standins::InstallVariableLock(platform());
  EXPECT_TRUE(second.requests().empty());
}

TEST_F(VariableLockTest, LockedVariablesRefuseWritesFromTheEndOfDxe) {
  dxesim::standins::InstallVariableLock(platform());
  StartNorthbridge();
  EXPECT_EQ(Write(u"MemoryConfig", kMemoryConfigGuid), EFI_SUCCESS) << "locks wait for the end of DXE";
  platform().variables().EndOfDxe();
  EXPECT_EQ(Write(u"MemoryConfig", kMemoryConfigGuid), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Write(u"SaPegData", kSaPegDataGuid), EFI_WRITE_PROTECTED);
  // "SaPegData" is the one to compare: "MemoryConfig" already holds the four bytes from the write
  // accepted before the end of DXE.
  EXPECT_EQ(Variable(u"SaPegData", kSaPegDataGuid)->data, Bytes(8, 0x5A));
  // This shares its GUID with the locked "SaPegData", so a lock must match the name as well as the
  // GUID.
  EXPECT_EQ(Write(u"Other", kSaPegDataGuid), EFI_SUCCESS);
}

// The counterpart of the test above: the end of DXE alone does not make the variables read-only.
TEST_F(VariableLockTest, NeverInstalledNothingIsLockedAndNothingFails) {
  StartNorthbridge();
  platform().variables().EndOfDxe();
  EXPECT_EQ(Write(u"MemoryConfig", kMemoryConfigGuid), EFI_SUCCESS);
}

}  // namespace
}  // namespace northbridge_testing

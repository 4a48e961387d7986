// The start sequence of northbridge_init: the legacy segments closed only
// without CSM platform support, "NBPlatformData" written after "Setup" took
// the memory timings, and a start that goes on when the pool is exhausted.
#include "dxesim/memory.h"
#include "dxesim/standins/presence_protocol.h"
#include "dxesim/status_codes.h"
#include "northbridge_fixture.h"
#include "uefi/protocols/legacy_bios_platform.h"

namespace northbridge_testing {
namespace {

// Seeds three host-bridge registers with non-zero values, so that registers the driver cleared can
// be told from registers it left alone.
class StartSequenceTest : public NorthbridgeTest {
 protected:
  void SetUp() override {
    // The base must run first: it adds the host bridge that HostBridge() looks up and
    // dereferences.
    NorthbridgeTest::SetUp();
    HostBridge().SetByte(0x80, 0x30).SetByte(0x85, 0x33).SetByte(0x86, 0x11);
  }
  std::vector<std::uint8_t> AttributeMaps() {
    return {HostBridge().Byte(0x80), HostBridge().Byte(0x85), HostBridge().Byte(0x86)};
  }
};

TEST_F(StartSequenceTest, ClosesTheLegacySegmentsOnlyWithoutCsmPlatformSupport) {
  StartNorthbridge();
  EXPECT_EQ(AttributeMaps(), (std::vector<std::uint8_t>{0, 0, 0}));
}

TEST_F(StartSequenceTest, LeavesTheLegacySegmentsAloneWithCsmPlatformSupport) {
  // The protocol has to be there before the start, since the driver decides about the segments
  // while starting.
  dxesim::standins::InstallPresenceProtocol(platform(), EFI_LEGACY_BIOS_PLATFORM_PROTOCOL_GUID);
  StartNorthbridge();
  EXPECT_EQ(AttributeMaps(), (std::vector<std::uint8_t>{0x30, 0x33, 0x11}));
}

TEST_F(StartSequenceTest, ReportsItsStartAndWritesPlatformDataAfterTheTimingsReachSetup) {
  StoreSetup({});
  // A present module is needed for the middle entry of the expected list: without one the driver
  // has no timings to store and leaves "Setup" alone.
  InstallHobs(MemoryInfo({{0, 0}}));
  StartNorthbridge();
  const auto& reports = platform().status_codes().Reports();
  // This is fatal because the next lines index the first report.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].value, 0x00068005u);
  EXPECT_EQ(reports[0].type, EFI_PROGRESS_CODE);
  std::vector<std::u16string> written;
  for (const auto& w : platform().variables().Writes())
    if (w.by == "northbridge_init") written.push_back(w.name);
  EXPECT_EQ(written, (std::vector<std::u16string>{u"MemCeil.", u"Setup", u"NBPlatformData"}));
}

// Option 0 would normally delete the stored value, so its survival shows that the ceiling step was
// skipped, not that it had nothing to do.
TEST_F(StartSequenceTest, AnExhaustedPoolAtTheSetupRecordLeavesTheMemoryCeilingAndGoesOn) {
  StoreSetup({{kSetupMemoryCeilingOption, 0}});
  Store(u"MemCeil.", kMemoryCeilingGuid, kNvBs, {0, 0, 0, 0xC0});
  InstallHobs(std::nullopt);
  // The HOB list and the image are put in place before the failure is armed, so their allocations
  // cannot use it up and the first one counted falls inside the start. StartNorthbridge would load
  // the image itself, leaving no point in between to arm it.
  int index = Load("northbridge_init");
  platform().memory().FailNthAllocation(1);  // the 703-byte setup record
  EXPECT_EQ(platform().images().Start(index), EFI_SUCCESS);
  EXPECT_EQ(Variable(u"MemCeil.", kMemoryCeilingGuid)->data, (Bytes{0, 0, 0, 0xC0}));
  EXPECT_TRUE(Variable(u"NBPlatformData", support::SETUP_VARIABLE_GUID).has_value());
}

}  // namespace
}  // namespace northbridge_testing

// The memory-information HOB: the selected channel's profile flags and the
// active profile's timings in "Setup", every read bounded by the HOB.
#include "dxesim/standins/setup_option_query.h"
#include "northbridge_fixture.h"

namespace northbridge_testing {
namespace {

Bytes Timings(const Bytes& setup) { return Bytes(setup.begin() + kSetupTimingsFirst, setup.begin() + kSetupTimingsEnd); }

struct ChannelCase {
  const char* name;
  std::vector<std::pair<int, int>> present;  // (channel, module)
  std::uint8_t profile_index;
  int channel;  // whose timings reach "Setup"
};

class ChannelSelectionTest : public NorthbridgeTest, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(ChannelSelectionTest, TheLastChannelWithAModuleGivesTheActiveProfile) {
  const ChannelCase& c = GetParam();
  StoreSetup({});
  auto info = MemoryInfo(c.present, c.profile_index);
  info.channels[c.channel].profiles[2].defined = 0;  // tells the channels' profile-2 flags apart
  InstallHobs(info);
  StartNorthbridge();
  EXPECT_EQ(Timings(SetupBytes()), TimingsOf(c.channel, c.profile_index));
  const Bytes data = PlatformData();
  EXPECT_EQ(data[kProfile2], 0) << "profile 2 of channel " << c.channel;
  EXPECT_EQ(data[kProfile3], 0);
  EXPECT_EQ(data[kMemoryInfoByte], 0x5C);
}

INSTANTIATE_TEST_SUITE_P(Channels, ChannelSelectionTest,
                         ::testing::Values(ChannelCase{"OnlyChannel0", {{0, 1}}, 0, 0},
                                           ChannelCase{"BothChannels", {{0, 0}, {1, 1}}, 0, 1},
                                           ChannelCase{"ProfileIndex1OfChannel0", {{0, 0}}, 1, 0},
                                           ChannelCase{"ProfileIndex1OfChannel1", {{1, 0}}, 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NorthbridgeTest, ProfileFlagsComeFromTheSelectedChannel) {
  StoreSetup({});
  auto info = MemoryInfo({{0, 0}, {1, 0}});
  info.channels[1].profiles[3].defined = 7;
  info.channels[0].profiles[2].defined = 0;
  InstallHobs(info);
  StartNorthbridge();
  EXPECT_EQ(PlatformData()[kProfile2], 1);
  EXPECT_EQ(PlatformData()[kProfile3], 1);
}

struct UntouchedCase {
  const char* name;
  std::optional<dxesim::standins::MemoryInfoDescription> info;
};

class SetupUntouchedTest : public NorthbridgeTest, public ::testing::WithParamInterface<UntouchedCase> {};

// Without a HOB, without a present module, with a profile index that names
// no profile, or with a HOB too short to hold the active profile, "Setup"
// keeps every byte and "NBPlatformData" is written all the same.
TEST_P(SetupUntouchedTest, SetupKeepsItsBytes) {
  StoreSetup({{kSetupTimingsFirst, 0x77}, {kSetupQueriedOption, 9}});
  const Bytes before = SetupBytes();
  dxesim::standins::InstallSetupOptionQuery(platform(), 1);
  InstallHobs(GetParam().info);
  StartNorthbridge();
  EXPECT_EQ(SetupBytes(), before);
  EXPECT_EQ(PlatformData().size(), 17u);
}

dxesim::standins::MemoryInfoDescription Shortened(std::size_t length) {
  auto info = MemoryInfo({{0, 0}});
  info.length = length;
  return info;
}
dxesim::standins::MemoryInfoDescription IndexFour() { return MemoryInfo({{0, 0}}, 4); }

INSTANTIATE_TEST_SUITE_P(Cases, SetupUntouchedTest,
                         ::testing::Values(UntouchedCase{"NoHob", std::nullopt},
                                           UntouchedCase{"NoModulePresent", MemoryInfo({})},
                                           UntouchedCase{"ProfileIndexAboveThree", IndexFour()},
                                           UntouchedCase{"HobEndsInsideTheActiveProfile",
                                                         Shortened(MemoryProfileOffset(0, 0) + 0x20)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NorthbridgeTest, AHobEndingBeforeTheModuleRecordsIsNotReadPastItsEnd) {
  // The bytes after a short HOB are another HOB; read as its continuation
  // they would make modules of channel 1 present.
  StoreSetup({});
  const Bytes before = SetupBytes();
  auto info = MemoryInfo({{0, 0}, {1, 1}});
  info.length = 0x40;
  dxesim::HobListBuilder hobs;
  dxesim::standins::AddMemoryInfoHob(hobs, info);
  Bytes lure = dxesim::standins::MemoryInfoHobData(MemoryInfo({{1, 0}, {1, 1}}));
  hobs.AddGuidHob(MakeGuid("11111111-2222-3333-4444-555555555555"), lure);
  InstallHobs(hobs);
  StartNorthbridge();
  EXPECT_EQ(SetupBytes(), before);
  EXPECT_EQ(PlatformData()[kMemoryInfoByte], 0x5C);
  EXPECT_EQ(PlatformData()[kProfile2], 0);
}

TEST_F(NorthbridgeTest, TheSetupOptionQueryClearsByte2158OnlyWhenItAnswersOne) {
  for (std::uint8_t answer : {0, 1}) {
    SCOPED_TRACE(int(answer));
    TearDown();
    SetUp();
    StoreSetup({{kSetupQueriedOption, 9}});
    auto& query = dxesim::standins::InstallSetupOptionQuery(platform(), answer);
    InstallHobs(MemoryInfo({{0, 0}}));
    StartNorthbridge();
    EXPECT_EQ(query.calls(), 1u);
    EXPECT_EQ(SetupBytes()[kSetupQueriedOption], answer == 1 ? 0 : 9);
    EXPECT_EQ(Timings(SetupBytes()), TimingsOf(0, 0));
  }
}

TEST_F(NorthbridgeTest, SetupIsWrittenBackWithTheSizeItHad) {
  // Shorter than the image: the timings that fit are written, nothing past
  // its end; longer: it keeps its length.
  for (std::size_t size : {std::size_t(1909), support::kSetupVariableSize + 100}) {
    SCOPED_TRACE(size);
    TearDown();
    SetUp();
    StoreSetup({}, size);
    InstallHobs(MemoryInfo({{0, 0}}));
    StartNorthbridge();
    const Bytes setup = SetupBytes();
    ASSERT_EQ(setup.size(), size);
    const Bytes expected = TimingsOf(0, 0);
    // The 16-bit field at 1908-1909 does not fit a 1909-byte "Setup" whole,
    // so it is not written at all.
    const std::size_t whole = size == 1909 ? 1908 - kSetupTimingsFirst : kSetupTimingsEnd - kSetupTimingsFirst;
    EXPECT_EQ(Bytes(setup.begin() + kSetupTimingsFirst, setup.begin() + kSetupTimingsFirst + whole),
              Bytes(expected.begin(), expected.begin() + whole));
    if (size == 1909) EXPECT_EQ(setup[1908], 0);
  }
}

}  // namespace
}  // namespace northbridge_testing

// A platform with the north bridge's hardware (host bridge, LPC bridge,
// processor signature), an optional "Setup" and memory-information HOB,
// and helpers that start northbridge_init and read what it left.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dxesim/hardware.h"
#include "dxesim/hob_builder.h"
#include "dxesim/images.h"
#include "dxesim/standins/memory_info_hob.h"
#include "dxesim/variables.h"
#include "platform_fixture.h"
#include "support/setup_variable.h"

namespace northbridge_testing {

using Bytes = std::vector<std::uint8_t>;
using ByteSettings = std::vector<std::pair<std::size_t, std::uint8_t>>;

constexpr EFI_GUID kMemoryCeilingGuid = MakeGuid("40312829-7891-4ABD-B200-0C541B061939");
constexpr EFI_GUID kMemoryConfigGuid = MakeGuid("C94F8C4D-9B9A-45FE-8A55-238B67302643");
constexpr EFI_GUID kSaPegDataGuid = MakeGuid("B414CAF8-8225-4D6F-B918-CDE5CB84CF0B");
constexpr UINT32 kNvBs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 kNvBsRt = kNvBs | EFI_VARIABLE_RUNTIME_ACCESS;

// "Setup" positions the north bridge reads or writes.
constexpr std::size_t kSetupDataAreaOption = 1947;
constexpr std::size_t kSetupMemoryCeilingOption = 2155;
constexpr std::size_t kSetupTimingsFirst = 1901;
constexpr std::size_t kSetupTimingsEnd = 1916;
constexpr std::size_t kSetupQueriedOption = 2158;

// NB_PLATFORM_DATA offsets.
enum PlatformDataByte : std::size_t {
  kFeatureA = 0x03, kGraphicsPresent = 0x04, kGraphicsCondition = 0x05, kPchNotLp = 0x06, kFeatureB = 0x07,
  kCategory = 0x08, kProfile2 = 0x09, kProfile3 = 0x0A, kMemoryInfoByte = 0x0B, kModel = 0x0C, kFamily = 0x0E,
  kStepping = 0x10,
};

inline std::uint32_t Le32(const Bytes& b, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}
inline std::uint16_t Le16(const Bytes& b, std::size_t at) {
  std::uint16_t v = 0;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

// A memory-information HOB description with the given modules present
// (channel, module) and recognisable timings: byte offset k of profile p of
// channel c holds 0x10 * (c + 1) + p + k.
inline dxesim::standins::MemoryInfoDescription MemoryInfo(std::vector<std::pair<int, int>> present,
                                                          std::uint8_t profile_index = 0) {
  dxesim::standins::MemoryInfoDescription info;
  info.platform_byte = 0x5C;
  info.profile_index = profile_index;
  for (auto [c, m] : present) info.channels[c].module_status[m] = kMemoryModulePresent;
  for (std::size_t c = 0; c < kMemoryInfoChannels; ++c) {
    for (std::size_t p = 0; p < kMemoryInfoProfiles; ++p) {
      auto& profile = info.channels[c].profiles[p];
      profile.defined = p < 3 ? 1 : 0;
      for (std::uint8_t k = 4; k < sizeof(MEMORY_TIMING_PROFILE); ++k)
        profile.bytes.emplace_back(k, std::uint8_t(0x10 * (c + 1) + p + k));
    }
  }
  return info;
}

// The 15 "Setup" bytes 1901-1915 a profile gives, in "Setup" order.
inline Bytes TimingsOf(int channel, int profile) {
  const std::size_t offsets[] = {0x06, 0x08, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x10, 0x11, 0x12, 0x13, 0x1A, 0x20, 0x22, 0x24};
  Bytes out;
  for (std::size_t k : offsets) out.push_back(std::uint8_t(0x10 * (channel + 1) + profile + k));
  return out;
}

class NorthbridgeTest : public dxesim::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    dxesim::HardwareModel& hw = platform().hardware();
    hw.AddPciFunction(0, 0, 0).SetIds(0x8086, 0x5914);
    hw.AddPciFunction(0, 31, 0).SetIds(0x8086, 0x9D4E);  // LP series
    hw.SetCpuid(1, 0, {0x000806E9, 0, 0, 0}, /*uses_subleaf=*/false);
  }

  dxesim::PciFunction& HostBridge() { return *platform().hardware().FindPciFunction(0, 0, 0); }
  dxesim::PciFunction& Lpc() { return *platform().hardware().FindPciFunction(0, 31, 0); }

  // A "Setup" image of `size` zero bytes with the settings.
  void StoreSetup(const ByteSettings& settings, std::size_t size = support::kSetupVariableSize) {
    Bytes image(size, 0);
    for (auto [offset, value] : settings) image.at(offset) = value;
    platform().variables().Set({u"Setup", support::SETUP_VARIABLE_GUID, kNvBsRt, image});
  }
  void Store(std::u16string name, const EFI_GUID& guid, UINT32 attributes, Bytes data) {
    platform().variables().Set({std::move(name), guid, attributes, std::move(data)});
  }
  std::optional<dxesim::Variable> Variable(std::u16string_view name, const EFI_GUID& guid) {
    return platform().variables().Get(name, guid);
  }
  Bytes SetupBytes() { return Variable(u"Setup", support::SETUP_VARIABLE_GUID).value().data; }
  Bytes PlatformData() { return Variable(u"NBPlatformData", support::SETUP_VARIABLE_GUID).value().data; }

  // The HOB list the driver finds (the memory-information HOB when given);
  // without a call the driver starts with a list that has none.
  void InstallHobs(const std::optional<dxesim::standins::MemoryInfoDescription>& info) {
    dxesim::HobListBuilder hobs;
    if (info) dxesim::standins::AddMemoryInfoHob(hobs, *info);
    InstallHobs(hobs);
  }
  void InstallHobs(const dxesim::HobListBuilder& hobs) {
    ASSERT_NE(dxesim::InstallHobList(platform(), hobs), nullptr);
    hobs_installed_ = true;
  }

  int Load(const std::string& name) {
    int index = platform().images().LoadByName(name);
    EXPECT_GE(index, 0) << name;
    return index;
  }
  EFI_STATUS Start(const std::string& name) {
    if (name == "northbridge_init" && !hobs_installed_) InstallHobs(std::nullopt);
    int index = Load(name);
    return index < 0 ? EFI_LOAD_ERROR : platform().images().Start(index);
  }
  void StartNorthbridge() { ASSERT_EQ(Start("northbridge_init"), EFI_SUCCESS); }

  bool hobs_installed_ = false;
};

}  // namespace northbridge_testing

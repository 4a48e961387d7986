// PCH identification from the LPC bridge's device identifier, read through
// the configuration window, and its per-image caches.
#include <gtest/gtest.h>

#include <cstdio>

#include "probe_fixture.h"
#include "support/pch.h"

namespace dxesim::testing {
namespace {

// 16-bit reads of the LPC bridge's device identifier made by the probe.
unsigned IdentifierReads(const HardwareModel& hw) {
  // Filters on direction, width and image as well as address, so accesses by other images or of
  // another size do not disturb the exact counts below.
  unsigned reads = 0;
  for (const MmioAccess& a : hw.MmioTrace())
    if (a.address == support::PCH_LPC_DEVICE_ID_MMIO && a.width == 2 && !a.write && a.image == "support_probe")
      ++reads;
  return reads;
}

// One identifier with the answers expected from the three queries. An identifier the probe does
// not recognise, such as 0xA14C, gives series 3 and 0 root ports.
struct PchCase {
  std::uint16_t device_id;
  UINT32 series;
  UINT32 generation;
  UINT8 root_ports;
};

class PchIdentificationTest : public ProbeTest, public ::testing::WithParamInterface<PchCase> {
 protected:
  // The bridge is added after the fixture has started the probe, so the identifier has to be read
  // by the query, not at image start.
  void SetLpcDeviceId(std::uint16_t id) { hw().AddPciFunction(0, 31, 0).SetIds(0x8086, id); }
};

TEST_P(PchIdentificationTest, ClassifiesTheDeviceIdentifier) {
  const PchCase& c = GetParam();
  SetLpcDeviceId(c.device_id);
  EXPECT_EQ(probe().QueryPchSeries(), c.series);
  EXPECT_EQ(probe().QueryPchGeneration(), c.generation);
  EXPECT_EQ(probe().QueryPchMaxRootPorts(), c.root_ports);
}

INSTANTIATE_TEST_SUITE_P(Identifiers, PchIdentificationTest,
                         ::testing::Values(PchCase{0x9D50, 2, 1, 12}, PchCase{0xA2C8, 1, 2, 24},
                                           PchCase{0xA2C0, 1, 1, 20}, PchCase{0xA2D0, 1, 1, 20},
                                           PchCase{0xA2C2, 3, 3, 0}, PchCase{0xA14C, 3, 3, 0},
                                           PchCase{0xA155, 3, 3, 0}),
                         [](const ::testing::TestParamInfo<PchCase>& info) {
                           // "Id", four hex digits and the terminator take 7 bytes; a 16-bit
                           // identifier never needs more digits.
                           char name[8];
                           std::snprintf(name, sizeof name, "Id%04X", info.param.device_id);
                           return std::string(name);
                         });

using PchCacheTest = ProbeTest;

TEST_F(PchCacheTest, AKnownIdentifierIsReadOnceAnUnknownOneOnEveryCall) {
  hw().AddPciFunction(0, 31, 0).SetIds(0x8086, 0xA14C);
  // PCH_SERIES_UNKNOWN also marks an empty cache, so an unknown answer cannot be told from no
  // answer and each of the three calls reads again.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(probe().QueryPchSeries(), support::PCH_SERIES_UNKNOWN);
  EXPECT_EQ(IdentifierReads(hw()), 3u);
  EXPECT_EQ(*probe().PchSeriesCache, support::PCH_SERIES_UNKNOWN);

  // Drops the three reads counted above, so the next count covers only the identifier that is now
  // recognised.
  hw().ClearTraces();
  hw().FindPciFunction(0, 31, 0)->SetIds(0x8086, 0xA2C8);
  // The first call reads 0xA2C8 and fills the cache; the other two answer from it.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(probe().QueryPchSeries(), support::PCH_SERIES_H);
  EXPECT_EQ(IdentifierReads(hw()), 1u);

  // The identifier changing afterwards is not seen: the answer is kept.
  hw().FindPciFunction(0, 31, 0)->SetIds(0x8086, 0x9D50);
  EXPECT_EQ(probe().QueryPchSeries(), support::PCH_SERIES_H);
  EXPECT_EQ(IdentifierReads(hw()), 1u);
  EXPECT_TRUE(hw().PortTrace().empty()) << "identification never uses the configuration ports";
}

TEST_F(PchCacheTest, RootPortsOfAnLpPchDoNotConsultTheGeneration) {
  hw().AddPciFunction(0, 31, 0).SetIds(0x8086, 0x9D58);
  // The LP series alone decides the 12 ports, which costs one identifier read.
  EXPECT_EQ(probe().QueryPchMaxRootPorts(), 12);
  EXPECT_EQ(IdentifierReads(hw()), 1u);
  // The generation cache still being unknown shows that the generation was never worked out on the
  // way.
  EXPECT_EQ(*probe().PchGenerationCache, support::PCH_GENERATION_UNKNOWN);
  EXPECT_EQ(probe().QueryPchMaxRootPorts(), 12);
  EXPECT_EQ(IdentifierReads(hw()), 1u);
}

}  // namespace
}  // namespace dxesim::testing

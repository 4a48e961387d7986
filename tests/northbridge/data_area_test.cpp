// The graphics data area: the display-output list and the option bytes,
// written once at the area protocol's installation, nothing else touched.
#include <algorithm>

#include "dxesim/memory.h"
#include "dxesim/standins/nb_data_area.h"
#include "northbridge_fixture.h"

namespace northbridge_testing {
namespace {

// Fills the graphics data area with a known byte, lets the started driver react to the area's
// installation, and compares each byte that changed with a full list of expected writes. The
// parameterised test varies how the setup record can be read and thus the option byte; the two
// tests after it fix when the filling happens. A write of 0xEE itself would go unnoticed, so no
// expected value may equal the fill.
constexpr std::uint8_t kFill = 0xEE;

// Offset and byte of everything the north bridge writes, with the option
// byte last.
std::vector<std::pair<std::size_t, std::uint8_t>> ExpectedWrites(std::uint8_t option) {
  std::vector<std::pair<std::size_t, std::uint8_t>> writes = {{0x10, 0x0F}, {0x15, 8}};
  const std::uint32_t outputs[] = {0x100, 0x400, 0x300, 0x301, 0x302, 0x303, 0x304, 0x305};
  // Each output is stored as four bytes, lowest first, from 0x16 on. Entry 3, 0x301, lands at 0x22
  // as 01 03 00 00; its zero bytes are expected writes too, because they differ from the fill.
  for (std::size_t i = 0; i < 8; ++i)
    for (std::size_t b = 0; b < 4; ++b) writes.emplace_back(0x16 + 4 * i + b, std::uint8_t(outputs[i] >> (8 * b)));
  writes.emplace_back(0x7A, 1);
  writes.emplace_back(0x85, option);
  // The test collects changed bytes by rising offset, and the vectors compare in order.
  std::sort(writes.begin(), writes.end());
  return writes;
}

struct AreaCase {
  const char* name;
  std::optional<ByteSettings> setup;  // nullopt: no "Setup"
  bool exhausted_pool;                // no pool for the temporary setup record
  std::uint8_t option;                // byte 0x85 afterwards
  std::size_t setup_size = support::kSetupVariableSize;
};

class DataAreaTest : public NorthbridgeTest, public ::testing::WithParamInterface<AreaCase> {};

TEST_P(DataAreaTest, TheAreaTakesTheOutputListAndTheOption) {
  const AreaCase& c = GetParam();
  if (c.setup) StoreSetup(*c.setup, c.setup_size);
  StartNorthbridge();
  // Armed only after the driver has started, so that allocations made during its start do not use
  // up the one failure.
  if (c.exhausted_pool) platform().memory().FailNthAllocation(1);
  auto& area = dxesim::standins::InstallNbDataArea(platform(), 0x100, kFill);
  std::vector<std::pair<std::size_t, std::uint8_t>> written;
  for (std::size_t i = 0; i < area.area().size(); ++i)
    if (area.area()[i] != kFill) written.emplace_back(i, area.area()[i]);
  EXPECT_EQ(written, ExpectedWrites(c.option));
}

// The last two cases store option 0 but expect 1: the fallback is 1, and a stored 0 shows that the
// record was not used. OptionZero proves that a readable 0 is kept and not replaced by the
// fallback.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataAreaTest,
    ::testing::Values(AreaCase{"OptionFromSetup", ByteSettings{{kSetupDataAreaOption, 0x42}}, false, 0x42},
                      AreaCase{"OptionZero", ByteSettings{{kSetupDataAreaOption, 0}}, false, 0},
                      AreaCase{"SetupUnreadable", std::nullopt, false, 1},
                      AreaCase{"SetupTooLarge", ByteSettings{{kSetupDataAreaOption, 0}}, false, 1,
                               support::kSetupVariableSize + 1},
                      AreaCase{"NoPoolForTheRecord", ByteSettings{{kSetupDataAreaOption, 0}}, true, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NorthbridgeTest, TheAreaIsFilledAtTheFirstInstallationOnly) {
  StoreSetup({{kSetupDataAreaOption, 3}});
  StartNorthbridge();
  auto& first = dxesim::standins::InstallNbDataArea(platform(), 0x100, kFill);
  // The second area has the same size and fill, so an empty write record can only come from the
  // driver leaving it alone.
  auto& second = dxesim::standins::InstallNbDataArea(platform(), 0x100, kFill);
  EXPECT_FALSE(first.Written().empty());
  EXPECT_TRUE(second.Written().empty());
}

TEST_F(NorthbridgeTest, AnAreaInstalledBeforeTheDriverStartsIsNotFilled) {
  // The reverse order of the other tests: the driver reacts to an installation and does not pick
  // up an area that already exists.
  auto& area = dxesim::standins::InstallNbDataArea(platform(), 0x100, kFill);
  StartNorthbridge();
  EXPECT_TRUE(area.Written().empty());
}

}  // namespace
}  // namespace northbridge_testing

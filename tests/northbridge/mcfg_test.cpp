// The MCFG reaches acpi_manager whichever driver starts first: installed
// before northbridge_init, later, or never, and in every start order of the
// three images the same table is published.
#include <algorithm>

#include "acpi/mcfg.h"
#include "dxesim/acpi_dump.h"
#include "dxesim/board.h"
#include "dxesim/events.h"
#include "dxesim/boot.h"
#include "dxesim/handles.h"
#include "dxesim/memory.h"
#include "northbridge_fixture.h"
#include "uefi/protocols/acpi_table.h"

namespace northbridge_testing {
namespace {

// Starts the driver images in different orders and checks the MCFG that ends up among the
// published ACPI tables. PublishedMcfgs returns every match, so the tests can tell a missing table
// from a duplicated one, and ExpectTheMcfg checks the bytes. The McfgTest cases start images one
// by one to control when the ACPI table protocol appears relative to northbridge_init; the last
// test runs whole boots on fresh platforms.
std::vector<dxesim::PublishedTable> PublishedMcfgs(dxesim::Platform& platform) {
  std::vector<dxesim::PublishedTable> found;
  for (const auto& table : dxesim::FindPublishedTables(platform).tables)
    if (table.signature == "MCFG") found.push_back(table);
  return found;
}

// The table as the ACPI tables define it for this machine.
void ExpectTheMcfg(const Bytes& t) {
  // The size comes first because the fixed offsets below need all 60 bytes. A failure here leaves
  // only this helper, and the calling test goes on.
  ASSERT_EQ(t.size(), sizeof(EFI_ACPI_MCFG_TABLE));
  EXPECT_EQ(std::string(t.begin(), t.begin() + 4), "MCFG");
  EXPECT_EQ(Le32(t, 4), 60u);
  EXPECT_EQ(t[8], 1) << "revision";
  unsigned sum = 0;
  for (std::uint8_t b : t) sum += b;
  EXPECT_EQ(sum % 256, 0u) << "checksum";
  EXPECT_EQ(std::string(t.begin() + 10, t.begin() + 16), "_KEWO_");
  EXPECT_EQ(std::string(t.begin() + 16, t.begin() + 24), "Notebook");
  EXPECT_EQ(Le32(t, 24), 0x01072009u);
  EXPECT_EQ(std::string(t.begin() + 28, t.begin() + 32), "MSFT");
  EXPECT_EQ(Le32(t, 32), 0x97u);
  // The base address is 64 bits wide, with its upper half at 48. At 1 MiB of configuration space
  // per bus, buses 0 to 0x7F cover 128 MiB, from 0xF0000000 to 0xF7FFFFFF.
  EXPECT_EQ(Le32(t, 44), 0xF0000000u);
  EXPECT_EQ(Le32(t, 48), 0u);
  EXPECT_EQ(Le16(t, 52), 0) << "segment";
  EXPECT_EQ(t[54], 0) << "start bus";
  EXPECT_EQ(t[55], 0x7F) << "end bus";
  EXPECT_EQ(Le32(t, 56), 0u);
}

class McfgTest : public dxesim::testing::PlatformTest {
 protected:
  void SetUp() override {
    // The base class goes first, since the board is applied to the platform it provides.
    PlatformTest::SetUp();
    board_ = dxesim::LoadBoard(std::filesystem::path(DXESIM_SOURCE_DIR) / "boards" / "default");
    dxesim::ApplyBoard(platform(), board_, &options_);
  }
  EFI_STATUS Start(const std::string& name) {
    int index = platform().images().LoadByName(name);
    // A negative index means that the image did not load; it becomes an error status and is never
    // passed to Start.
    return index < 0 ? EFI_LOAD_ERROR : platform().images().Start(index);
  }
  // The notification of northbridge_init still waiting for the protocol.
  std::size_t OpenNorthbridgeEvents() {
    // Counts all open events of the driver, not just the MCFG one, so callers should compare two
    // counts and not expect a fixed number.
    std::size_t open = 0;
    for (const auto& e : platform().events().OpenEvents()) open += e.owner == "northbridge_init" ? 1 : 0;
    return open;
  }
  dxesim::Board board_;
  dxesim::BootOptions options_;
};

TEST_F(McfgTest, InstalledBeforeTheNorthBridgeTheTableIsThereWhenItsEntryReturns) {
  ASSERT_EQ(Start("acpi_manager"), EFI_SUCCESS);
  ASSERT_EQ(Start("northbridge_init"), EFI_SUCCESS);
  auto mcfgs = PublishedMcfgs(platform());
  ASSERT_EQ(mcfgs.size(), 1u);
  // Both root tables must list it, as an operating system may read either one.
  EXPECT_TRUE(mcfgs[0].in_rsdt && mcfgs[0].in_xsdt);
  ExpectTheMcfg(mcfgs[0].bytes);
}

TEST_F(McfgTest, InstalledLaterTheTableArrivesWithTheProtocolExactlyOnce) {
  ASSERT_EQ(Start("northbridge_init"), EFI_SUCCESS);
  const std::size_t armed = OpenNorthbridgeEvents();
  ASSERT_EQ(Start("acpi_manager"), EFI_SUCCESS);
  EXPECT_EQ(OpenNorthbridgeEvents(), armed - 1) << "the MCFG notification closes after its hand-over";
  // A further installation of the protocol hands nothing over again.
  EFI_HANDLE handle = nullptr;
  // The same interface goes onto a new handle, which the null handle asks for. A notification
  // still open would run again and could publish a second table.
  auto* table = static_cast<EFI_ACPI_TABLE_PROTOCOL*>(platform().handles().Locate(EFI_ACPI_TABLE_PROTOCOL_GUID));
  ASSERT_EQ(platform().handles().Install(&handle, EFI_ACPI_TABLE_PROTOCOL_GUID, table, "platform"), EFI_SUCCESS);
  auto mcfgs = PublishedMcfgs(platform());
  ASSERT_EQ(mcfgs.size(), 1u);
  ExpectTheMcfg(mcfgs[0].bytes);
}

TEST_F(McfgTest, NeverInstalledThereIsNoTableAndNoError) {
  ASSERT_EQ(Start("northbridge_init"), EFI_SUCCESS);
  EXPECT_TRUE(PublishedMcfgs(platform()).empty());
}

TEST_F(McfgTest, PoolExhaustedAtTheHandOverTheNotificationStaysArmed) {
  ASSERT_EQ(Start("acpi_manager"), EFI_SUCCESS);
  // This failure lasts until it is cleared, so it covers the driver's whole start. The entry still
  // returns success: a failed hand-over does not fail the driver.
  platform().memory().FailAllocationsOfType(EfiBootServicesData);
  ASSERT_EQ(Start("northbridge_init"), EFI_SUCCESS);
  // Must come before the protocol is installed again, or the retry would run out of pool as well.
  platform().memory().ClearInjectedFailures();
  EXPECT_TRUE(PublishedMcfgs(platform()).empty());
  // The next installation of the protocol signals the notification again.
  EFI_HANDLE handle = nullptr;
  auto* table = platform().handles().Locate(EFI_ACPI_TABLE_PROTOCOL_GUID);
  ASSERT_EQ(platform().handles().Install(&handle, EFI_ACPI_TABLE_PROTOCOL_GUID, table, "platform"), EFI_SUCCESS);
  ASSERT_EQ(PublishedMcfgs(platform()).size(), 1u);
}

TEST(McfgStartOrders, AllSixOrdersPublishTheSameMcfg) {
  std::vector<std::string> order = {"acpi_manager", "northbridge_init", "southbridge_init"};
  // next_permutation stops after the last order in sorted sequence, so starting from anything but
  // the first would skip some of the 3! = 6 orders.
  std::sort(order.begin(), order.end());
  std::optional<Bytes> first;
  int orders = 0;
  do {
    SCOPED_TRACE(order[0] + "," + order[1] + "," + order[2]);
    // A new platform for each order keeps tables and events of one boot out of the next.
    dxesim::Platform platform;
    dxesim::BootOptions options;
    options.order = order;
    dxesim::ApplyBoard(platform, dxesim::LoadBoard(std::filesystem::path(DXESIM_SOURCE_DIR) / "boards" / "default"),
                       &options);
    dxesim::BootOutcome outcome = dxesim::RunBoot(platform, options);
    EXPECT_TRUE(outcome.succeeded) << platform.faults().Describe();
    auto mcfgs = PublishedMcfgs(platform);
    ASSERT_EQ(mcfgs.size(), 1u);
    ExpectTheMcfg(mcfgs[0].bytes);
    // The first order's bytes become the reference, so later orders must match it exactly,
    // including bytes that ExpectTheMcfg does not check one by one.
    if (!first) first = mcfgs[0].bytes;
    EXPECT_EQ(mcfgs[0].bytes, *first);
    ++orders;
  } while (std::next_permutation(order.begin(), order.end()));
  EXPECT_EQ(orders, 6);
}

}  // namespace
}  // namespace northbridge_testing

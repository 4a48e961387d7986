// The south bridge's ACPI work as the operating system meets it on the
// default board: each root port's _ADR read back from the published DSDT by
// acpiexec against the board's wiring, and the SATA table among the
// published tables.
#include <gtest/gtest.h>

#include <cstdio>

#include "acpiexec_run.h"
#include "boot_run.h"

namespace {

using namespace boot_testing;

// The default board's root ports: the device of each and the function its
// controller's function-assignment register gives it (RP01-RP12, the LP
// series' ports); RP13-RP24 keep the DSDT's own functions.
struct RootPort {
  std::uint32_t device, function;
};
constexpr RootPort kDefaultBoardRootPorts[24] = {
    {0x1C, 0}, {0x1C, 1}, {0x1C, 3}, {0x1C, 2}, {0x1C, 4}, {0x1C, 5}, {0x1C, 6}, {0x1C, 7},
    {0x1D, 3}, {0x1D, 2}, {0x1D, 1}, {0x1D, 0}, {0x1D, 4}, {0x1D, 5}, {0x1D, 6}, {0x1D, 7},
    {0x1B, 0}, {0x1B, 1}, {0x1B, 2}, {0x1B, 3}, {0x1B, 4}, {0x1B, 5}, {0x1B, 6}, {0x1B, 7},
};

std::string AdrPath(unsigned index) {
  char path[32];
  std::snprintf(path, sizeof(path), "\\_SB.PCI0.RP%02u._ADR", index + 1);
  return path;
}

// The published table file whose OEM table ID is `id`, or empty.
fs::path PublishedTable(const fs::path& acpi, const std::string& id) {
  for (const auto& entry : fs::directory_iterator(acpi)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string header(36, '\0');
    in.read(header.data(), 36);
    if (in && header.substr(16, 8) == id) return entry.path();
  }
  return {};
}

TEST(SouthbridgeAcpiBoot, DefaultBoardPublishesPatchedRootPortsAndTheSataTable) {
  BootRun run = RunDxesimBoot("southbridge-acpi");
  ASSERT_EQ(run.exit_status, 0) << run.output;
  const fs::path acpi = run.out / "acpi";

  std::vector<std::string> paths;
  for (unsigned i = 0; i < 24; ++i) paths.push_back(AdrPath(i));
  const auto results = Evaluate(acpi / "dsdt.dat", paths);
  for (unsigned i = 0; i < 24; ++i) {
    auto it = results.find(paths[i]);
    ASSERT_NE(it, results.end()) << paths[i];
    EXPECT_EQ(Integer(it->second), kDefaultBoardRootPorts[i].device << 16 | kDefaultBoardRootPorts[i].function)
        << paths[i];
  }

  // AHCI mode: the "SataTabl" table, which loads against the DSDT.
  const fs::path sata = PublishedTable(acpi, "SataTabl");
  ASSERT_FALSE(sata.empty());
  EXPECT_TRUE(PublishedTable(acpi, "SataIde ").empty());
  const auto ports = Evaluate({acpi / "dsdt.dat", sata}, {"\\_SB.PCI0.SATA.PRT1._ADR"});
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(Integer(ports.begin()->second), 0x0001FFFFu);
}

// The SATA controller's modes on the test boards: the table installed, the
// drivers the RAID controller's override names (in preference order,
// although the images were loaded the other way round) and the one that
// comes to manage it when the bus driver connects it (the first preferred,
// although another RAID driver was loaded before it).
TEST(SouthbridgeAcpiBoot, SataModeChoosesTheTableAndTheRaidDrivers) {
  const std::string boards = std::string(DXESIM_SOURCE_DIR) + "/tests/boot/boards/";
  struct Case {
    const char* board;
    const char* table;
    const char* absent;
    json overrides;
  };
  const Case cases[] = {
      {"sata-raid", "SataTabl", "SataIde ",
       json::array({{{"controller", "0/23/0"},
                     {"drivers", {"RaidDriverFirst", "RaidDriverSecond"}},
                     {"end_status", "0x800000000000000E"},
                     {"managed_by", "RaidDriverFirst"}}})},
      {"sata-ide", "SataIde ", "SataTabl", json::array()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.board);
    BootRun run = RunDxesimBoot(std::string("sata-") + c.board, "", boards + c.board);
    ASSERT_EQ(run.exit_status, 0) << run.output;
    EXPECT_FALSE(PublishedTable(run.out / "acpi", c.table).empty());
    EXPECT_TRUE(PublishedTable(run.out / "acpi", c.absent).empty());
    EXPECT_EQ(run.summary["driver_overrides"], c.overrides);
  }
}

}  // namespace

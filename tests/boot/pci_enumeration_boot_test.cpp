// PCI enumeration on the default board as the boot summary records it: the
// PCH functions the south bridge programmed as they arrived, its watch
// ended by the 21st of them, and the padding the bus driver reserved behind
// each root hot-plug controller.
#include <gtest/gtest.h>

#include <map>

#include "boot_run.h"

namespace {

using namespace boot_testing;

TEST(PciEnumerationBoot, DefaultBoardReservesPaddingBehindItsHotPlugPorts) {
  BootRun run = RunDxesimBoot("pci-enumeration");
  ASSERT_EQ(run.exit_status, 0) << run.output;
  const json& ports = run.summary["hot_plug_padding"];
  ASSERT_EQ(ports.size(), 27u);
  for (const json& p : ports) {
    SCOPED_TRACE(p.dump());
    EXPECT_FALSE(p.contains("problem"));
    EXPECT_EQ(p["initialized_state"], 1);
    EXPECT_EQ(p["state"], 3);
    EXPECT_EQ(p["attributes"], 0);
    const std::string port = p["port"];
    if (port == "0/28/0") {  // RP01, hot plug on in "Setup"
      EXPECT_EQ(p["buses"], 2);
      EXPECT_EQ(p["memory"], "0x1000000");
      EXPECT_EQ(p["memory_alignment"], "0xFFFFF");
      EXPECT_EQ(p["prefetchable_memory"], "0x2000000");
      EXPECT_EQ(p["prefetchable_alignment"], "0xFFFFF");
      EXPECT_EQ(p["prefetchable_granularity"], 64);
      EXPECT_EQ(p["io"], "0x1000");
    } else if (port == "0/1/0") {  // the north bridge's first port
      EXPECT_EQ(p["buses"], 1);
      EXPECT_EQ(p["memory"], "0x800000");
      EXPECT_EQ(p["prefetchable_memory"], "0x0");
      EXPECT_EQ(p["io"], "0x1000");
    } else {
      EXPECT_EQ(p["buses"], 0);
      EXPECT_EQ(p["memory"], "0x0");
      EXPECT_EQ(p["prefetchable_memory"], "0x0");
      EXPECT_EQ(p["io"], "0x0");
    }
  }
}

TEST(PciEnumerationBoot, DefaultBoardProgramsItsPchFunctionsAndEndsTheWatch) {
  BootRun run = RunDxesimBoot("pch-functions");
  ASSERT_EQ(run.exit_status, 0) << run.output;
  std::map<std::string, json> functions;
  for (const json& f : run.summary["pch_functions"]) functions[f["device"]] = f;
  for (const char* d : {"0/21/0", "0/21/1", "0/21/2", "0/21/3", "0/25/1", "0/25/2"})
    EXPECT_EQ(functions[d]["command"], "0x06") << d;
  EXPECT_EQ(functions["0/31/4"]["command"], "0x03");  // memory and I/O decode: the 21st arrival
  EXPECT_EQ(functions["0/31/3"]["register_54"], "0x0101");
  EXPECT_EQ(functions["0/28/0"]["command"], "0x00");  // counted only
  EXPECT_EQ(run.summary["pci_io_watchers"], json::array());
}

}  // namespace

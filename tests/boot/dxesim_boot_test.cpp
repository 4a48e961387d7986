// `dxesim boot` on the default board, run as a firmware engineer runs it:
// the three images start, the summary names what happened and the outputs
// land in the output folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <sys/wait.h>

#include "boot_run.h"

namespace {

using namespace boot_testing;

TEST(DxesimBoot, BootsTheThreeImagesOnTheDefaultBoard) {
  BootRun run = RunDxesimBoot("default");
  ASSERT_EQ(run.exit_status, 0) << run.output;
  ASSERT_TRUE(run.summary.is_object()) << "no summary.json";
  ASSERT_EQ(run.summary["images"].size(), 3u);
  for (const auto& image : run.summary["images"]) {
    EXPECT_TRUE(image["started"].get<bool>()) << image;
    EXPECT_EQ(image["status"], "EFI_SUCCESS") << image;
  }
  EXPECT_TRUE(run.summary["faults"].empty()) << run.summary["faults"];
  EXPECT_EQ(run.summary["phases"].back(), "exit boot services");
  // Each phase with its simulated time, the board's ready to boot taking 800 ms.
  ASSERT_FALSE(run.summary["phase_times"].empty());
  const auto& last = run.summary["phase_times"].back();
  EXPECT_EQ(last["phase"], "exit boot services");
  const auto& ready = run.summary["phase_times"][run.summary["phase_times"].size() - 2];
  EXPECT_EQ(ready["phase"], "ready to boot");
  EXPECT_EQ(ready["end_us"].get<std::uint64_t>() - ready["start_us"].get<std::uint64_t>(), 800000u);
  EXPECT_NE(run.output.find("simulated time:"), std::string::npos) << run.output;
  // Every image reports its start to the status-code service.
  std::set<std::string> reporters;
  for (const auto& code : run.summary["status_codes"]) reporters.insert(code["by"].get<std::string>());
  for (const char* image : {"acpi_manager", "southbridge_init", "northbridge_init"}) {
    EXPECT_TRUE(reporters.count(image)) << image << " reported nothing";
  }
  // The human summary names the images and the outcome.
  EXPECT_NE(run.output.find("acpi_manager: EFI_SUCCESS"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("boot succeeded"), std::string::npos) << run.output;
}

TEST(DxesimBoot, StartOrderIsSelectable) {
  BootRun run = RunDxesimBoot("reversed", "--order northbridge_init,southbridge_init,acpi_manager");
  ASSERT_EQ(run.exit_status, 0) << run.output;
  ASSERT_EQ(run.summary["images"].size(), 3u);
  EXPECT_EQ(run.summary["images"][0]["name"], "northbridge_init");
  EXPECT_EQ(run.summary["images"][2]["name"], "acpi_manager");
  for (const auto& image : run.summary["images"]) EXPECT_EQ(image["status"], "EFI_SUCCESS") << image;
}

TEST(DxesimBoot, UnknownImageFailsTheBoot) {
  BootRun run = RunDxesimBoot("missing", "--order acpi_manager,no_such_driver");
  EXPECT_NE(run.exit_status, 0) << run.output;
  ASSERT_TRUE(run.summary.is_object());
  EXPECT_FALSE(run.summary["succeeded"].get<bool>());
  EXPECT_FALSE(run.summary["faults"].empty());
}

}  // namespace

namespace {

using namespace boot_testing;

std::size_t WritesOf(const json& summary, const std::string& name) {
  std::size_t n = 0;
  for (const auto& w : summary["variable_writes"]) n += w["name"] == name;
  return n;
}

std::string ValueOf(const json& summary, const std::string& name) {
  for (const auto& v : summary["variables"]) {
    if (v["name"] == name) return v["data"].get<std::string>();
  }
  return "";
}

// Non-volatile variables carry over from one boot to the next: the second
// boot finds the performance block's address it left and does not write it
// again.
TEST(DxesimBoot, NonVolatileVariablesCarryOverToTheNextBoot) {
  BootRun run = RunDxesimBoot("two-boots", "--boots 2");
  ASSERT_EQ(run.exit_status, 0) << run.output;
  std::ifstream first_file(run.out / "boot1" / "summary.json");
  ASSERT_TRUE(first_file) << "no summary of the first boot";
  json first = json::parse(first_file);
  const json& second = run.summary;
  EXPECT_EQ(WritesOf(first, "FPDT_Variable_NV"), 1u);
  EXPECT_EQ(WritesOf(second, "FPDT_Variable_NV"), 0u);
  EXPECT_FALSE(ValueOf(second, "FPDT_Variable_NV").empty());
  EXPECT_EQ(ValueOf(first, "FPDT_Variable_NV"), ValueOf(second, "FPDT_Variable_NV"));
}

}  // namespace

namespace {

using namespace boot_testing;

// An allocation that fails early in acpi_manager's start stops that driver
// with its status; the boot itself carries on and stays free of faults.
TEST(DxesimBoot, AnInjectedAllocationFailureStopsOnlyTheDriverThatHitIt) {
  BootRun run = RunDxesimBoot("fail-allocation", "--fail-allocation 3");
  ASSERT_EQ(run.exit_status, 0) << run.output;
  EXPECT_EQ(run.summary["images"][0]["status"], "EFI_OUT_OF_RESOURCES");
  EXPECT_EQ(run.summary["images"][1]["status"], "EFI_SUCCESS");
  EXPECT_TRUE(run.summary["faults"].empty()) << run.summary["faults"];
}

}  // namespace

namespace {

using namespace boot_testing;

// UEFI fixes no order within one TPL: with same-TPL notifications run
// newest first, the drivers publish the same tables.
TEST(DxesimBoot, TheTablesDoNotDependOnTheOrderWithinOneTpl) {
  BootRun usual = RunDxesimBoot("usual-order");
  BootRun reversed = RunDxesimBoot("reversed-order", "--reverse-same-tpl");
  ASSERT_EQ(usual.exit_status, 0) << usual.output;
  ASSERT_EQ(reversed.exit_status, 0) << reversed.output;
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(usual.out / "acpi")) names.insert(entry.path().filename().string());
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    auto read = [&](const fs::path& dir) {
      std::ifstream in(dir / "acpi" / name, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(read(usual.out), read(reversed.out));
  }
  EXPECT_EQ(usual.summary["acpi_tables"], reversed.summary["acpi_tables"]);
}

}  // namespace

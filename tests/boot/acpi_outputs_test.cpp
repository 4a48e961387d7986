// The ACPI tables `dxesim boot` writes are what an operating system finds,
// in forms the standard ACPI tools read: every acpi/*.dat disassembles with
// iasl without an error, and acpidump.txt extracts back to the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "boot_run.h"

namespace {

using namespace boot_testing;

std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class AcpiOutputs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { run_ = new BootRun(RunDxesimBoot("acpi-outputs")); }
  static void TearDownTestSuite() { delete run_; }
  static BootRun* run_;
};
BootRun* AcpiOutputs::run_ = nullptr;

TEST_F(AcpiOutputs, EveryPublishedTableDisassemblesWithoutErrors) {
  ASSERT_EQ(run_->exit_status, 0) << run_->output;
  fs::path acpi = run_->out / "acpi";
  ASSERT_TRUE(fs::is_directory(acpi));
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(acpi)) {
    if (entry.path().extension() == ".dat") files.insert(entry.path().filename().string());
  }
  for (const char* expected : {"rsdp.dat", "rsdt.dat", "xsdt.dat", "facp.dat", "dsdt.dat", "facs.dat"}) {
    EXPECT_TRUE(files.count(expected)) << expected << " was not published";
  }
  fs::path work = fs::path(::testing::TempDir()) / ("iasl-" + std::to_string(getpid()));
  fs::create_directories(work);
  for (const std::string& file : files) {
    fs::copy_file(acpi / file, work / file, fs::copy_options::overwrite_existing);
    std::string output;
    int status = RunCommand("cd '" + work.string() + "' && iasl -d '" + file + "'", &output);
    EXPECT_EQ(status, 0) << file << ":\n" << output;
    EXPECT_EQ(output.find("Error"), std::string::npos) << file << ":\n" << output;
  }
}

TEST_F(AcpiOutputs, AcpidumpTextExtractsToTheSameTables) {
  ASSERT_EQ(run_->exit_status, 0) << run_->output;
  fs::path work = fs::path(::testing::TempDir()) / ("acpixtract-" + std::to_string(getpid()));
  fs::remove_all(work);
  fs::create_directories(work);
  fs::copy_file(run_->out / "acpidump.txt", work / "acpidump.txt");
  std::string output;
  ASSERT_EQ(RunCommand("cd '" + work.string() + "' && acpixtract -a acpidump.txt", &output), 0) << output;
  std::multiset<std::vector<std::uint8_t>> extracted, written;
  for (const auto& entry : fs::directory_iterator(work)) {
    if (entry.path().extension() == ".dat") extracted.insert(ReadBytes(entry.path()));
  }
  for (const auto& entry : fs::directory_iterator(run_->out / "acpi")) written.insert(ReadBytes(entry.path()));
  EXPECT_EQ(extracted.size(), written.size()) << output;
  EXPECT_TRUE(extracted == written) << "acpixtract gave other bytes than acpi/*.dat\n" << output;
}

TEST_F(AcpiOutputs, SummaryListsEveryPublishedTable) {
  ASSERT_EQ(run_->exit_status, 0) << run_->output;
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(run_->out / "acpi")) files += entry.path().extension() == ".dat";
  ASSERT_EQ(run_->summary["acpi_tables"].size(), files);
  for (const auto& table : run_->summary["acpi_tables"]) {
    for (const char* field : {"signature", "length", "address", "in_rsdt", "in_xsdt", "installed_by", "file"}) {
      EXPECT_TRUE(table.contains(field)) << field << " missing in " << table;
    }
    EXPECT_TRUE(fs::exists(run_->out / table["file"].get<std::string>())) << table;
  }
  EXPECT_TRUE(run_->summary["acpi_problems"].empty()) << run_->summary["acpi_problems"];
}

}  // namespace

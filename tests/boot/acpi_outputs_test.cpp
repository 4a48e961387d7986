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

// A file that cannot be opened gives an empty vector, so callers notice it through the size or
// content they expect.
std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One boot is run for the whole suite and its results are shared, so tests should only read from
// run_. Each test first asserts the exit status, because a failed boot leaves nothing worth
// comparing.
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
  // These are the minimum; other tables may be present and are disassembled as well.
  for (const char* expected : {"rsdp.dat", "rsdt.dat", "xsdt.dat", "facp.dat", "dsdt.dat", "facs.dat"}) {
    EXPECT_TRUE(files.count(expected)) << expected << " was not published";
  }
  const ScratchFolder scratch("iasl");
  const fs::path& work = scratch.path();
  for (const std::string& file : files) {
    // This iasl's table loader wants a four-character table signature and a
    // length at offset 4, which an RSDP does not have; the RSDP is checked
    // field by field in RsdpNamesBothRootTables instead.
    if (file == "rsdp.dat") continue;
    // Works on a copy inside the scratch folder, so the disassembly is not written among the
    // boot's own outputs, which other tests count and compare.
    fs::copy_file(acpi / file, work / file, fs::copy_options::overwrite_existing);
    std::string output;
    int status = RunCommand("cd '" + work.string() + "' && iasl -d '" + file + "'", &output);
    EXPECT_EQ(status, 0) << file << ":\n" << output;
    // The text is searched as well as the status, so an error that iasl prints while still exiting
    // with zero also fails the test.
    EXPECT_EQ(output.find("Error"), std::string::npos) << file << ":\n" << output;
  }
}

// Reads a little-endian number of up to eight bytes: 24 00 00 00 in hex gives 36. Bytes past the
// end of the buffer count as zero instead of being read.
std::uint64_t Le(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t size) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < size && at + i < b.size(); ++i) v |= std::uint64_t(b[at + i]) << (8 * i);
  return v;
}

// Looks a table up by its file name under acpi/ and parses its address as hexadecimal text; a file
// the summary does not list gives 0.
std::uint64_t SummaryAddress(const json& summary, const std::string& file) {
  for (const auto& t : summary["acpi_tables"]) {
    if (t["file"] == "acpi/" + file) return std::stoull(t["address"].get<std::string>(), nullptr, 16);
  }
  return 0;
}

TEST_F(AcpiOutputs, RsdpNamesBothRootTables) {
  ASSERT_EQ(run_->exit_status, 0) << run_->output;
  std::vector<std::uint8_t> rsdp = ReadBytes(run_->out / "acpi" / "rsdp.dat");
  // Fatal, since the checks below index fixed offsets up to the last byte.
  ASSERT_EQ(rsdp.size(), 36u);
  EXPECT_EQ(std::string(rsdp.begin(), rsdp.begin() + 8), "RSD PTR ");
  unsigned first20 = 0, all = 0;
  // Despite its name, all collects just bytes 20 to 35. The first checksum covers the first 20
  // bytes and the second the whole structure, hence the sum of both below.
  for (std::size_t i = 0; i < rsdp.size(); ++i) (i < 20 ? first20 : all) += rsdp[i];
  EXPECT_EQ(first20 % 256, 0u) << "ACPI 1.0 checksum";
  EXPECT_EQ((first20 + all) % 256, 0u) << "extended checksum";
  EXPECT_EQ(std::string(rsdp.begin() + 9, rsdp.begin() + 15), "_KEWO_");
  EXPECT_EQ(rsdp[15], 2) << "revision";
  EXPECT_EQ(Le(rsdp, 20, 4), 36u) << "length";
  // The RSDT address is a 32-bit field at offset 16, the XSDT address a 64-bit one at offset 24;
  // both must agree with what the summary reports.
  EXPECT_EQ(Le(rsdp, 16, 4), SummaryAddress(run_->summary, "rsdt.dat"));
  EXPECT_EQ(Le(rsdp, 24, 8), SummaryAddress(run_->summary, "xsdt.dat"));
}

TEST_F(AcpiOutputs, AcpidumpTextExtractsToTheSameTables) {
  ASSERT_EQ(run_->exit_status, 0) << run_->output;
  const ScratchFolder scratch("acpixtract");
  const fs::path& work = scratch.path();
  fs::copy_file(run_->out / "acpidump.txt", work / "acpidump.txt");
  std::string output;
  ASSERT_EQ(RunCommand("cd '" + work.string() + "' && acpixtract -a acpidump.txt", &output), 0) << output;
  // Compared by content, because acpixtract picks its own file names. A multiset keeps duplicates,
  // so two identical tables must also come out twice.
  std::multiset<std::vector<std::uint8_t>> extracted, written;
  for (const auto& entry : fs::directory_iterator(work)) {
    // The filter leaves out acpidump.txt, which lies in the same folder.
    if (entry.path().extension() == ".dat") extracted.insert(ReadBytes(entry.path()));
  }
  for (const auto& entry : fs::directory_iterator(run_->out / "acpi")) written.insert(ReadBytes(entry.path()));
  EXPECT_EQ(extracted.size(), written.size()) << output;
  EXPECT_TRUE(extracted == written) << "acpixtract gave other bytes than acpi/*.dat\n" << output;
}

TEST_F(AcpiOutputs, SummaryListsEveryPublishedTable) {
  ASSERT_EQ(run_->exit_status, 0) << run_->output;
  std::size_t files = 0;
  // The comparison adds 1 for a .dat file and 0 for anything else.
  for (const auto& entry : fs::directory_iterator(run_->out / "acpi")) files += entry.path().extension() == ".dat";
  // Equal counts, together with the existence check for each listed file below, tie the summary to
  // the folder's contents.
  ASSERT_EQ(run_->summary["acpi_tables"].size(), files);
  for (const auto& table : run_->summary["acpi_tables"]) {
    for (const char* field : {"signature", "length", "address", "in_rsdt", "in_xsdt", "installed_by", "file"}) {
      EXPECT_TRUE(table.contains(field)) << field << " missing in " << table;
    }
    EXPECT_TRUE(fs::exists(run_->out / table["file"].get<std::string>())) << table;
  }
  // Printing the list on failure shows which problems the boot recorded.
  EXPECT_TRUE(run_->summary["acpi_problems"].empty()) << run_->summary["acpi_problems"];
}

}  // namespace

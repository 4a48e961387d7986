// dxesim boot's MP table outputs: mptable.bin (floating pointer, then the
// configuration table, as a scan of the legacy region finds them),
// mptable.txt (one line per entry) and the summary's mp_table record.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "boot_run.h"

namespace boot_testing {
namespace {

// A file that cannot be opened gives an empty vector and no error, so callers check the size
// before they index.
std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// rfind from position 0 matches only at the start of a line; the prefix further along adds
// nothing.
std::size_t LinesStartingWith(const std::string& text, const std::string& prefix) {
  std::istringstream in(text);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) n += line.rfind(prefix, 0) == 0;
  return n;
}

TEST(MpTableOutputs, TheDefaultBoardsTableIsWrittenDecodedAndSummarised) {
  BootRun run = RunDxesimBoot("mptable");
  ASSERT_EQ(run.exit_status, 0) << run.output;
  // A lookup through this const reference does not add a missing key, so each key read below has
  // to be in the record.
  const json& mp = run.summary["mptable"];
  EXPECT_TRUE(mp["problems"].empty()) << mp.dump();
  EXPECT_EQ(mp["configuration_table_entry"], mp["table"]);
  EXPECT_NE(run.output.find("MP table: floating pointer @ " + mp["floating_pointer"].get<std::string>()),
            std::string::npos);

  std::vector<std::uint8_t> bin = ReadBytes(run.out / "mptable.bin");
  // The floating pointer takes 16 bytes and the table's header 44; a shorter file stops the test
  // before the fixed offsets below are read.
  ASSERT_GE(bin.size(), 16u + 44u);
  EXPECT_EQ(std::string(bin.begin(), bin.begin() + 4), "_MP_");
  EXPECT_EQ(std::string(bin.begin() + 16, bin.begin() + 20), "PCMP");
  // Both lengths are 16-bit little-endian fields of the header, which starts at byte 16: bytes 2C
  // 01 would give 0x012C, or 300.
  const std::size_t base = bin[16 + 4] | bin[16 + 5] << 8, extended = bin[16 + 40] | bin[16 + 41] << 8;
  EXPECT_EQ(bin.size(), 16 + base + extended);
  EXPECT_EQ(mp["base_table_length"], base);
  EXPECT_EQ(mp["extended_table_length"], extended);

  std::ifstream in(run.out / "mptable.txt");
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(text.find("NOT DECODED"), std::string::npos) << text;
  // One line per base entry under its heading, one per extended entry.
  const std::size_t entry_lines = LinesStartingWith(text, "             ");
  // The prefix is a deeper indent than the two spaces before the extended entries, so those lines
  // are not counted here.
  EXPECT_EQ(entry_lines, mp["entry_count"].get<std::size_t>()) << text;
  EXPECT_EQ(LinesStartingWith(text, "  System Address Space:"), 5u);
  EXPECT_EQ(LinesStartingWith(text, "  Bus Hierarchy:"), 1u);
  EXPECT_EQ(LinesStartingWith(text, "  Compatibility Bus Address Space Modifier:"), 2u);
}

TEST(MpTableOutputs, ABoardWithoutACsmHasNoMpTableOutputs) {
  // RunDxesimBoot has already put its default --board on the command line, so this relies on the
  // later one taking effect.
  BootRun run = RunDxesimBoot("mptable-uefi-only", "--board " + std::string(DXESIM_SOURCE_DIR) + "/boards/uefi-only");
  ASSERT_EQ(run.exit_status, 0) << run.output;
  EXPECT_TRUE(run.summary["mptable"]["floating_pointer"].is_null());
  EXPECT_TRUE(run.summary["mptable"]["configuration_table_entry"].is_null());
  EXPECT_FALSE(fs::exists(run.out / "mptable.bin"));
  EXPECT_FALSE(fs::exists(run.out / "mptable.txt"));
}

}  // namespace
}  // namespace boot_testing

// What northbridge_init leaves behind in `dxesim boot`: on the default board
// its variables, lock requests, data area and MCFG; over three boots with
// "Setup" changed between them the life of "MemCeil."; on the tall-panel
// board the cleared frame buffer.
#include <gtest/gtest.h>

#include "boot_run.h"

namespace {

using namespace boot_testing;

// The data is hex text, two characters a byte. A variable that is absent gives nullopt, which
// keeps it apart from one with empty data.
std::optional<std::string> DataOf(const json& summary, const std::string& name) {
  for (const auto& v : summary["variables"])
    if (v["name"] == name) return v["data"].get<std::string>();
  return std::nullopt;
}

// Only writes of four bytes count, so a deletion, which UEFI expresses as a write of size 0, is
// left out.
std::size_t CeilingWrites(const json& summary) {
  std::size_t n = 0;
  for (const auto& w : summary["variable_writes"]) n += w["name"] == "MemCeil." && w["size"] == 4;
  return n;
}

// A file that cannot be opened gives a null value and malformed text a discarded one; neither is
// an object, which is what the caller asserts before reading keys.
json Summary(const fs::path& file) {
  std::ifstream in(file);
  return in ? json::parse(in, nullptr, false) : json();
}

TEST(NorthbridgeBoot, LeavesItsVariablesLocksDataAreaAndMcfgOnTheDefaultBoard) {
  BootRun run = RunDxesimBoot("northbridge-default");
  ASSERT_EQ(run.exit_status, 0) << run.output;
  const json& s = run.summary;
  // Read as a little-endian number, these four bytes are 0x80000000, or 2 GiB.
  EXPECT_EQ(DataOf(s, "MemCeil."), "00000080");
  ASSERT_TRUE(DataOf(s, "NBPlatformData"));
  // 34 characters are 17 bytes.
  EXPECT_EQ(DataOf(s, "NBPlatformData")->size(), 34u);
  // The next check dereferences the result, so the variable must exist. Byte 1901 starts at
  // character 3802, and 30 characters cover the 15 bytes up to 1915.
  ASSERT_TRUE(DataOf(s, "Setup"));
  // The channel-1 timings of boards/default reached "Setup" 1901-1915.
  EXPECT_EQ(DataOf(s, "Setup")->substr(2 * 1901, 30), "101234127856122000400004060801");
  ASSERT_EQ(s["variable_lock_requests"].size(), 2u);
  EXPECT_EQ(s["variable_lock_requests"][0]["name"], "MemoryConfig");
  EXPECT_EQ(s["variable_lock_requests"][1]["name"], "SaPegData");
  EXPECT_TRUE(s["variable_lock_requests"][0]["locked"].get<bool>()) << "writes refused after the end of DXE";
  // nlohmann turns a brace list of pairs that each begin with a string into an object, so the
  // expected value maps each segment address to its attribute. The outer parentheses keep the
  // commas from splitting the macro's arguments.
  EXPECT_EQ(s["legacy_segment_attribute_maps"], (json{{"0x80", "0x00"}, {"0x85", "0x00"}, {"0x86", "0x00"}}))
      << "closed: the default board has no CSM platform support";
  // A later write to the same offset replaces the earlier one, so the map ends with the last value
  // listed. An offset never written reads as an empty string and fails the checks.
  std::map<std::string, std::string> area;
  for (const auto& w : s["nb_data_area"]["written"]) area[w["offset"]] = w["value"];
  EXPECT_EQ(area["0x15"], "0x08");
  EXPECT_EQ(area["0x85"], "0x01");
  EXPECT_EQ(s["frame_buffer"]["cleared_bytes"], 0) << "a 1080-line panel is not cleared";
  int mcfgs = 0;
  for (const auto& t : s["acpi_tables"]) {
    if (t["signature"] != "MCFG") continue;
    ++mcfgs;
    EXPECT_TRUE(t["in_rsdt"].get<bool>() && t["in_xsdt"].get<bool>());
  }
  EXPECT_EQ(mcfgs, 1);
  // iasl decodes the published MCFG without an error, with the window the
  // north bridge describes.
  const ScratchFolder scratch("iasl-mcfg");
  const fs::path& work = scratch.path();
  fs::copy_file(run.out / "acpi" / "mcfg.dat", work / "mcfg.dat", fs::copy_options::overwrite_existing);
  std::string output;
  // iasl runs inside the scratch folder, so that mcfg.dsl lands beside the copied table and not in
  // the boot's output.
  ASSERT_EQ(RunCommand("cd '" + work.string() + "' && iasl -d mcfg.dat", &output), 0) << output;
  EXPECT_EQ(output.find("Error"), std::string::npos) << output;
  std::ifstream dsl(work / "mcfg.dsl");
  const std::string text((std::istreambuf_iterator<char>(dsl)), std::istreambuf_iterator<char>());
  // Buses 00 to 7F are 128 buses of 1 MiB configuration space each, so the window runs from
  // 0xF0000000 to 0xF7FFFFFF.
  for (const char* field : {"Base Address : 00000000F0000000", "Segment Group Number : 0000",
                            "Start Bus Number : 00", "End Bus Number : 7F"})
    EXPECT_NE(text.find(field), std::string::npos) << field << "\n" << text;
}

TEST(NorthbridgeBoot, MemCeilIsCreatedThenLeftAloneThenDeletedAsTheOptionChanges) {
  // Each --setup item names a boot, a setting and its value: the first boot keeps the board's 5,
  // the second gets 9 and the third 0. Earlier boots are read from their own folders, the last one
  // from run.summary.
  BootRun run = RunDxesimBoot("northbridge-memceil", "--boots 3 --setup 2:2155=9 3:2155=0");
  ASSERT_EQ(run.exit_status, 0) << run.output;
  const json first = Summary(run.out / "boot1" / "summary.json");
  const json second = Summary(run.out / "boot2" / "summary.json");
  ASSERT_TRUE(first.is_object() && second.is_object());
  EXPECT_EQ(DataOf(first, "MemCeil."), "00000080") << "option 5 of the board";
  EXPECT_EQ(CeilingWrites(first), 1u);
  EXPECT_EQ(DataOf(second, "MemCeil."), "00000080") << "option 9 leaves the stored value";
  // No write in this boot means that the value found above was carried over from the first one.
  EXPECT_EQ(CeilingWrites(second), 0u);
  EXPECT_FALSE(DataOf(run.summary, "MemCeil.")) << "option 0 deletes it";
}

TEST(NorthbridgeBoot, TheTallPanelBoardsFrameBufferIsCleared) {
  BootRun run = RunDxesimBoot("northbridge-tall-panel", std::string("--board ") + DXESIM_SOURCE_DIR +
                                                            "/boards/tall-panel");
  ASSERT_EQ(run.exit_status, 0) << run.output;
  // Four bytes for each of 2560 x 1440 pixels make 14745600, the figure the printed line must show
  // too.
  EXPECT_EQ(run.summary["frame_buffer"]["cleared_bytes"], 2560 * 1440 * 4);
  EXPECT_EQ(run.summary["frame_buffer"]["stray_writes"], 0);
  EXPECT_NE(run.output.find("frame buffer: 14745600 bytes cleared"), std::string::npos) << run.output;
  EXPECT_EQ(run.summary["variable_lock_requests"].size(), 2u) << "made when the lock protocol arrived";
  EXPECT_FALSE(DataOf(run.summary, "MemCeil.")) << "automatic memory ceiling";
}

}  // namespace

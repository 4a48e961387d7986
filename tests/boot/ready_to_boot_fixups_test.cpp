// The DSDT changes of ready to boot as the operating system meets them:
// boots of the default board and of the test boards in boards/ here (their
// ASL compiled by dxesim), the published DSDTs evaluated with acpiexec. The PCI host bridge's memory window starts at
// the machine's top of memory below 4 GiB and stays sound for any TOPM;
// only the sleep packages' Name objects are hidden, once, however often
// ready to boot is signalled; a failed integer in one DSDT leaves the other
// patched in full; each FACS carries its DSDT's checksum.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

#include "acpiexec_run.h"
#include "boot_run.h"

namespace {

using namespace boot_testing;
using Bytes = std::vector<std::uint8_t>;

const std::string kTestBoards = std::string(DXESIM_SOURCE_DIR) + "/tests/boot/boards/";
// RAM top of the test boards; the default board's is 1 GiB.
constexpr std::uint64_t kTestBoardRamTop = 0x30000000;
constexpr std::uint64_t kDefaultBoardRamTop = 0x40000000;
// The fixed end of the default DSDT's PCI memory window.
constexpr std::uint64_t kWindowEnd = 0xDFFFFFFF;
constexpr std::size_t kChecksumOffset = 9;
constexpr std::size_t kFacsHardwareSignatureOffset = 8;

Bytes ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::uint8_t ByteSum(const Bytes& bytes) {
  std::uint8_t sum = 0;
  for (std::uint8_t b : bytes) sum = std::uint8_t(sum + b);
  return sum;
}

std::uint32_t Le32(const Bytes& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v |= std::uint32_t(bytes.at(at + i)) << (8 * i);
  return v;
}

// Offset of the data object of the first Name object `name` (NameOp, the
// four bytes of the name).
std::optional<std::size_t> NameData(const Bytes& table, const char* name) {
  for (std::size_t p = 36; p + 5 <= table.size(); ++p)
    if (table[p] == 0x08 && std::memcmp(&table[p + 1], name, 4) == 0) return p + 5;
  return std::nullopt;
}

// The bytes of a Buffer result: rows of "0000: 88 0D 00 ...  // ...." (a
// short buffer's one row on the "[Buffer] Length 0F =" line itself).
Bytes Buffer(const std::string& result) {
  Bytes bytes;
  const std::size_t start = result.find("[Buffer]");
  if (start == std::string::npos) return bytes;
  std::istringstream in(result.substr(start));
  for (std::string line; std::getline(in, line);) {
    const std::size_t colon = line.find(": ");
    const bool row = colon != std::string::npos && colon >= 4 &&
                     line.find_first_not_of("0123456789ABCDEF", colon - 4) == colon;
    if (!row) {
      if (!bytes.empty()) break;
      continue;
    }
    std::istringstream hex(line.substr(colon + 2, line.find("//") - colon - 2));
    for (std::string b; hex >> b;) bytes.push_back(std::uint8_t(std::stoul(b, nullptr, 16)));
  }
  return bytes;
}

// Memory windows of a resource template: DWord address space descriptors
// of the memory type, as [min, max] with their length.
struct Window {
  std::uint64_t min, max, length;
  bool operator==(const Window&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Window& w) {
  return out << std::hex << "[0x" << w.min << ", 0x" << w.max << "] length 0x" << w.length;
}

std::vector<Window> MemoryWindows(const Bytes& resources) {
  constexpr std::uint8_t kDWordAddressSpace = 0x87;
  constexpr std::uint8_t kEndTag = 0x79;
  constexpr std::uint8_t kMemoryRange = 0;
  std::vector<Window> windows;
  for (std::size_t p = 0; p < resources.size() && resources[p] != kEndTag;) {
    const std::uint8_t tag = resources[p];
    if ((tag & 0x80) == 0) {  // small item: length in the low three bits
      p += 1 + (tag & 0x07);
      continue;
    }
    const std::size_t length = resources.at(p + 1) | (resources.at(p + 2) << 8);
    if (tag == kDWordAddressSpace && resources.at(p + 3) == kMemoryRange)
      windows.push_back({Le32(resources, p + 10), Le32(resources, p + 14), Le32(resources, p + 22)});
    p += 3 + length;
  }
  return windows;
}

// What \_SB.PCI0._CRS of a DSDT file gives: its memory windows (none when
// the method fails).
std::vector<Window> PciMemoryWindows(const fs::path& dsdt) {
  const std::string crs = Evaluate(dsdt, {"\\_SB.PCI0._CRS"})["\\_SB.PCI0._CRS"];
  EXPECT_NE(crs.find("[Buffer]"), std::string::npos) << crs;
  return MemoryWindows(Buffer(crs));
}

const Window kLegacyVideo = {0xA0000, 0xBFFFF, 0x20000};

// --- Published tables ------------------------------------------------------------

// The published table files of one signature with this revision byte.
std::vector<fs::path> PublishedFiles(const BootRun& run, const std::string& signature, int revision) {
  std::vector<fs::path> files;
  for (const auto& t : run.summary["acpi_tables"])
    if (t["signature"] == signature && t["revision"] == revision)
      files.push_back(run.out / t["file"].get<std::string>());
  return files;
}

// --- The PCI memory window ---------------------------------------------------------

// The window the operating system sees begins where the machine's memory
// below 4 GiB ends, not at 0 nor at the compiled value (1 GiB): the
// default board with 1 GiB and with 768 MiB of RAM.
TEST(ReadyToBootFixups, PciMemoryWindowStartsAtTheTopOfMemory) {
  struct Case {
    const char* board;
    std::string dir;
    std::uint64_t ramTop;
  } const cases[] = {
      {"default", std::string(DXESIM_SOURCE_DIR) + "/boards/default", kDefaultBoardRamTop},
      {"low-memory", kTestBoards + "low-memory", kTestBoardRamTop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.board);
    BootRun run = RunDxesimBoot(std::string("window-") + c.board, "", c.dir);
    ASSERT_EQ(run.exit_status, 0) << run.output;
    const auto dsdts = PublishedFiles(run, "DSDT", 2);
    ASSERT_EQ(dsdts.size(), 1u);
    EXPECT_EQ(Integer(Evaluate(dsdts[0], {"\\TOPM"})["\\TOPM"]), c.ramTop);
    const std::vector<Window> expected = {kLegacyVideo, {c.ramTop, kWindowEnd, kWindowEnd + 1 - c.ramTop}};
    EXPECT_EQ(PciMemoryWindows(dsdts[0]), expected);
  }
}

// The board's _CRS is sound for any TOPM: a window from TOPM to its fixed
// end with the matching length, or no window at all once memory reaches
// past that end (a fixed window cannot be empty).
TEST(ReadyToBootFixups, PciMemoryWindowIsSoundForAnyTopm) {
  BootRun run = RunDxesimBoot("any-topm");
  ASSERT_EQ(run.exit_status, 0) << run.output;
  const Bytes published = ReadBytes(run.out / "acpi" / "dsdt.dat");
  const auto topm = NameData(published, "TOPM");
  ASSERT_TRUE(topm);
  ASSERT_EQ(published[*topm], 0x0C) << "TOPM is a DWord";
  const std::vector<std::uint64_t> values = {0x00100000, 0x30000000, kWindowEnd, kWindowEnd + 1, 0xFFFFFFFF};
  for (std::uint64_t value : values) {
    SCOPED_TRACE(value);
    Bytes dsdt = published;
    for (std::size_t i = 0; i < 4; ++i) dsdt[*topm + 1 + i] = std::uint8_t(value >> (8 * i));
    dsdt[kChecksumOffset] = 0;
    dsdt[kChecksumOffset] = std::uint8_t(0x100 - ByteSum(dsdt));
    const fs::path file = run.out / "topm.dat";
    WriteBytes(file, dsdt);
    std::vector<Window> expected = {kLegacyVideo};
    if (value <= kWindowEnd) expected.push_back({value, kWindowEnd, kWindowEnd + 1 - value});
    EXPECT_EQ(PciMemoryWindows(file), expected);
  }
}

// --- Sleep packages ----------------------------------------------------------------

// The sleep-fixups board's DSDT names its sleep packages first in a string,
// a reference and a longer path, and after them once more in a buffer; the
// user switched S1, S3 and S4 off. Ready to boot renames the three Name
// objects and sets the integers, and nothing else; a second ready to boot
// (another boot attempt) changes no byte of it.
TEST(ReadyToBootFixups, OnlyTheSleepPackagesAreHiddenAndOnlyOnce) {
  BootRun once = RunDxesimBoot("sleep-once", "", kTestBoards + "sleep-fixups");
  BootRun twice = RunDxesimBoot("sleep-twice", "--ready-to-boot-count 2", kTestBoards + "sleep-fixups");
  ASSERT_EQ(once.exit_status, 0) << once.output;
  ASSERT_EQ(twice.exit_status, 0) << twice.output;
  const Bytes compiled = ReadBytes(twice.out / "board-tables" / "sleep-fixups" / "dsdt.aml");
  ASSERT_GT(compiled.size(), 36u) << "sleep-fixups DSDT not compiled";
  const fs::path dsdtFile = twice.out / "acpi" / "dsdt.dat";
  const Bytes published = ReadBytes(dsdtFile);
  EXPECT_EQ(published, ReadBytes(once.out / "acpi" / "dsdt.dat"));

  // Against the compiled table: the checksum, the first byte of each
  // package's name and the integers' data bytes, nothing else.
  ASSERT_EQ(published.size(), compiled.size());
  std::set<std::size_t> allowed = {kChecksumOffset};
  for (const char* name : {"_S1_", "_S3_", "_S4_"}) {
    const auto data = NameData(compiled, name);
    ASSERT_TRUE(data) << name;
    allowed.insert(*data - 4);
    EXPECT_EQ(published[*data - 4], 'X') << name;
  }
  for (const char* name : {"SS1_", "SS2_", "SS3_", "SS4_"}) {
    const auto data = NameData(compiled, name);
    ASSERT_TRUE(data) << name;
    allowed.insert(*data);
  }
  const auto topm = NameData(compiled, "TOPM");
  ASSERT_TRUE(topm);
  for (std::size_t i = 1; i <= 4; ++i) allowed.insert(*topm + i);
  for (std::size_t i = 0; i < compiled.size(); ++i)
    if (published[i] != compiled[i]) EXPECT_TRUE(allowed.count(i)) << "byte " << i << " changed";

  auto results = Evaluate(dsdtFile, {"\\MSG0", "\\HAS1", "\\_S1", "\\_S3", "\\_S4", "\\XS3", "\\_S0", "\\_S5",
                                     "\\FAKE", "\\SS1", "\\SS2", "\\SS3", "\\SS4", "\\TOPM"});
  EXPECT_NE(results["\\MSG0"].find("\"_S3_ and _S1_ are sleep packages\""), std::string::npos) << results["\\MSG0"];
  EXPECT_EQ(Integer(results["\\HAS1"]), 0u) << "S1 is hidden, so the reference to it finds nothing";
  for (const char* hidden : {"\\_S1", "\\_S3", "\\_S4"}) EXPECT_FALSE(Found(results[hidden])) << hidden;
  for (const char* kept : {"\\XS3", "\\_S0", "\\_S5"}) EXPECT_TRUE(Found(results[kept])) << kept;
  EXPECT_EQ(Buffer(results["\\FAKE"]),
            (Bytes{0x08, '_', 'S', '3', '_', 0x08, '_', 'S', '1', '_', 0x08, '_', 'S', '4', '_'}));
  for (const char* off : {"\\SS1", "\\SS2", "\\SS3", "\\SS4"}) EXPECT_EQ(Integer(results[off]), 0u) << off;
  EXPECT_EQ(Integer(results["\\TOPM"]), kTestBoardRamTop);

  for (const char* facs : {"facs.dat", "facs1.dat"})
    EXPECT_EQ(ReadBytes(twice.out / "acpi" / facs).at(kFacsHardwareSignatureOffset), published[kChecksumOffset])
        << facs;
}

// --- Two DSDTs ----------------------------------------------------------------------

// The two-dsdts board publishes its DSDT through the XSDT and an ACPI 1.0
// DSDT through the RSDT; S4Enable 2 cannot go into the first one's SS4
// (One), which ends that DSDT's integers after TOPM. The ACPI 1.0 DSDT is
// patched in full all the same, and each FACS carries the checksum of the
// DSDT beside it.
TEST(ReadyToBootFixups, FailedIntegerInOneDsdtLeavesTheOtherPatched) {
  BootRun run = RunDxesimBoot("two-dsdts", "", kTestBoards + "two-dsdts");
  ASSERT_EQ(run.exit_status, 0) << run.output;
  ASSERT_TRUE(run.summary["faults"].empty()) << run.summary["faults"];
  struct Expected {
    int dsdtRevision;
    int facsVersion;
    std::uint64_t ss4, ss3, ss2, ss1;
  } const cases[] = {
      {2, 2, 1, 1, 1, 1},  // as compiled from SS4 on
      {1, 0, 2, 0, 0, 0},
  };
  const std::vector<std::string> paths = {"\\TOPM", "\\SS4", "\\SS3", "\\SS2", "\\SS1", "\\_S1", "\\_S3", "\\_S4"};
  for (const Expected& e : cases) {
    SCOPED_TRACE("DSDT revision " + std::to_string(e.dsdtRevision));
    const auto dsdts = PublishedFiles(run, "DSDT", e.dsdtRevision);
    const auto facs = PublishedFiles(run, "FACS", e.facsVersion);
    ASSERT_EQ(dsdts.size(), 1u);
    ASSERT_EQ(facs.size(), 1u);
    auto results = Evaluate(dsdts[0], paths);
    EXPECT_EQ(Integer(results["\\TOPM"]), kTestBoardRamTop);
    EXPECT_EQ(Integer(results["\\SS4"]), e.ss4);
    EXPECT_EQ(Integer(results["\\SS3"]), e.ss3);
    EXPECT_EQ(Integer(results["\\SS2"]), e.ss2);
    EXPECT_EQ(Integer(results["\\SS1"]), e.ss1);
    // S1 and S3 switched off, S4 on: hidden in both.
    EXPECT_FALSE(Found(results["\\_S1"]));
    EXPECT_FALSE(Found(results["\\_S3"]));
    EXPECT_TRUE(Found(results["\\_S4"]));
    const Bytes dsdt = ReadBytes(dsdts[0]);
    EXPECT_EQ(ByteSum(dsdt), 0);
    EXPECT_EQ(ReadBytes(facs[0]).at(kFacsHardwareSignatureOffset), dsdt.at(kChecksumOffset));
  }
}

}  // namespace

// `dxesim aml FILE [PATH ...]` on small tables: the tree as GetChild walks it
// and FindPath answers, exactly as printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "../aml/aml_bytes.h"
#include "aml_command.h"

using namespace aml_bytes;

namespace {

class AmlCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("dxesim-aml-command-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, const Bytes& bytes) {
    std::filesystem::path p = dir_ / name;
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
    return p.string();
  }

  // Runs the command; returns its exit status, its standard output in *out.
  int Run(const std::vector<std::string>& args, std::string* out) {
    ::testing::internal::CaptureStdout();
    int status = dxesim::RunAmlCommand(args);
    *out = ::testing::internal::GetCapturedStdout();
    return status;
  }

  std::filesystem::path dir_;
};

// Scope (\_SB) { Device (PCI0) { Name (_ADR, 0x05) } }  Method (\MAIN) { Return (Zero) }
const Bytes kAml = Cat({Scope("\\_SB_", Device("PCI0", Name("_ADR", ByteConst(0x05)))),
                        Method("\\MAIN", 0, {0xA4, 0x00})});

TEST_F(AmlCommandTest, PrintsTheTreeAsGetChildWalksIt) {
  std::string out;
  ASSERT_EQ(Run({Write("t.aml", Table("SSDT", kAml))}, &out), 0);
  EXPECT_EQ(out,
            "0x24 ScopeOp size=21 name=\\_SB_\n"
            "  0x2B DeviceOp size=14 name=PCI0\n"
            "    0x32 NameOp size=7 name=_ADR\n"
            "      0x37 BytePrefix size=2\n"
            "0x39 MethodOp size=10 name=\\MAIN\n"
            "  0x41 ReturnOp size=2\n"
            "    0x42 ZeroOp size=1\n");
}

TEST_F(AmlCommandTest, ResolvesEachPathFromTheTable) {
  std::string out;
  ASSERT_EQ(Run({Write("t.aml", Table("DSDT", kAml)), "\\_SB.PCI0", "\\_SB", "\\_SB.PCI0._ADR", "main", "ab-c"},
                &out),
            0);
  EXPECT_EQ(out,
            "\\_SB.PCI0: 0x2B DeviceOp\n"
            "\\_SB: not found\n"
            "\\_SB.PCI0._ADR: 0x32 NameOp\n"
            "main: 0x39 MethodOp\n"
            "ab-c: invalid path (status 0x8000000000000002)\n");
}

// A walk that stops says at which table offset, on which byte and why.
TEST_F(AmlCommandTest, ShowsWhereAndOnWhichByteTheWalkStops) {
  // A DeviceOp whose PkgLength runs past the table.
  const Bytes kCutDevice = {0x5B, 0x82, 0x3F, 'D', 'E', 'V', '0'};
  const struct {
    const char* what;
    Bytes aml;
    std::string printed;
  } kCases[] = {
      {"ExternalOp after an object",
       Cat({Name("GOOD", {0x01}), {0x15, 0x00}}),
       "0x24 NameOp size=6 name=GOOD\n"
       "  0x29 OneOp size=1\n"
       "! stopped at 0x2A on byte 0x15: no opcode row (GetChild status 0x8000000000000002)\n"},
      {"first object of a scope",
       Scope("\\_SB_", {0x15, 0x00}),
       "0x24 ScopeOp size=9 name=\\_SB_\n"
       "  ! stopped at 0x2B on byte 0x15: no opcode row (GetChild status 0x8000000000000002)\n"},
      {"malformed object behind a lone name",
       Cat({Str("ABCD"), kCutDevice}),
       "! stopped at 0x28 on byte 0x5B 0x82: malformed DeviceOp (GetChild status 0x8000000000000002)\n"},
  };
  for (const auto& c : kCases) {
    std::string out;
    ASSERT_EQ(Run({Write("t.aml", Table("SSDT", c.aml))}, &out), 0) << c.what;
    EXPECT_EQ(out, c.printed) << c.what;
  }
}

// A walk printed through many fills of the command's output buffer and
// indented deeper than any short run of spaces: every line arrives, in order.
TEST_F(AmlCommandTest, PrintsLongAndDeepWalksWhole) {
  // 17,576 Names (NAAA to NZZZ, 7 bytes each), about a megabyte of lines.
  Bytes aml;
  std::string expected;
  char line[256];
  std::size_t offset = 36;
  for (char a = 'A'; a <= 'Z'; ++a)
    for (char b = 'A'; b <= 'Z'; ++b)
      for (char c = 'A'; c <= 'Z'; ++c) {
        const std::string name = {'N', a, b, c};
        const Bytes object = Name(name, ByteConst(0x01));
        aml.insert(aml.end(), object.begin(), object.end());
        std::snprintf(line, sizeof(line), "0x%zX NameOp size=7 name=%s\n  0x%zX BytePrefix size=2\n", offset,
                      name.c_str(), offset + 5);
        expected += line;
        offset += 7;
      }
  // Then Add (Add (... Add (One, One, Zero) ..., One, Zero), One, Zero),
  // 40 deep: each Add is 3 bytes more than the one it holds, its first option.
  constexpr int kDepth = 40;
  Bytes add = {0x72, 0x01, 0x01, 0x00};
  for (int i = 1; i < kDepth; ++i) add = Cat({Bytes{0x72}, add, Bytes{0x01, 0x00}});
  aml = Cat({aml, add});
  // Add number d (0: the outermost) starts at offset + d; it ends with its
  // One and Zero, the innermost one starts its options with a One as well.
  auto add_size = [&](int d) { return static_cast<std::size_t>(4 + 3 * (kDepth - 1 - d)); };
  for (int d = 0; d < kDepth; ++d) {
    expected += std::string(2 * static_cast<std::size_t>(d), ' ');
    std::snprintf(line, sizeof(line), "0x%zX AddOp size=%zu\n", offset + d, add_size(d));
    expected += line;
  }
  for (int d = kDepth - 1; d >= 0; --d) {
    const std::string indent(2 * static_cast<std::size_t>(d + 1), ' ');
    const std::size_t end = offset + static_cast<std::size_t>(d) + add_size(d);
    if (d == kDepth - 1) {
      std::snprintf(line, sizeof(line), "%s0x%zX OneOp size=1\n", indent.c_str(), end - 3);
      expected += line;
    }
    std::snprintf(line, sizeof(line), "%s0x%zX OneOp size=1\n%s0x%zX ZeroOp size=1\n", indent.c_str(), end - 2,
                  indent.c_str(), end - 1);
    expected += line;
  }
  std::string out;
  ASSERT_EQ(Run({Write("t.aml", Table("SSDT", aml))}, &out), 0);
  ASSERT_GT(out.size(), std::size_t{1} << 19);
  EXPECT_EQ(out.size(), expected.size());
  EXPECT_TRUE(out == expected) << "first difference at byte "
                               << std::mismatch(out.begin(), out.end(), expected.begin(), expected.end()).first -
                                      out.begin();
}

// The dxesim tool leaves its platform to the process's exit: it prints what
// the command prints in a caller that goes on, and leaves no image copies.
TEST_F(AmlCommandTest, TheToolPrintsTheSameAndLeavesNothingBehind) {
  const std::string table = Write("t.aml", Table("SSDT", kAml));
  std::string in_process;
  ASSERT_EQ(Run({table}, &in_process), 0);
  const std::filesystem::path tmp = dir_ / "tmp";
  std::filesystem::create_directories(tmp);
  const std::filesystem::path printed = dir_ / "printed.txt";
  const std::string command = "TMPDIR='" + tmp.string() + "' '" + DXESIM_TOOL + "' aml '" + table + "' > '" +
                              printed.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(printed);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), in_process);
  EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "left in " << tmp << ": "
                                              << std::filesystem::directory_iterator(tmp)->path();
}

TEST_F(AmlCommandTest, RefusesWhatIsNotADsdtOrSsdt) {
  std::string out;
  EXPECT_EQ(Run({Write("f.aml", Table("FACP", {}))}, &out), 1);
  Bytes short_length = Table("SSDT", kAml);
  short_length.pop_back();
  EXPECT_EQ(Run({Write("s.aml", short_length)}, &out), 1);
  EXPECT_EQ(Run({(dir_ / "missing.aml").string()}, &out), 1);
  EXPECT_EQ(Run({}, &out), 2);
}

}  // namespace

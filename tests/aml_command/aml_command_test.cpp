// `dxesim aml FILE [PATH ...]` on small tables: the tree as GetChild walks it
// and FindPath answers, exactly as printed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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

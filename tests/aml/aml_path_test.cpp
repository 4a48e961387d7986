// ACPI path conversion and name lookup. Temporary memory comes from the
// platform's boot-services pool; every test checks that the lookup gave all
// of it back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "aml/aml_parser.h"
#include "aml_bytes.h"
#include "dxesim/memory.h"
#include "platform_fixture.h"

using namespace aml;
using namespace aml_bytes;

namespace {

// Feeds small hand-built AML tables to the ACPI path code and compares the offsets it answers with
// offsets worked out from the table sizes. A test builds bytes, passes them to Load, which keeps
// them in buffer_ and opens the first object, then hands that object to Resolve. Resolve turns the
// ASCII path into a NameString, looks it up, and reports where the found object starts in buffer_.
// The object points into buffer_, so Load has to come before Resolve, and a second Load leaves
// earlier objects dangling.
class AmlPathTest : public dxesim::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    // Taken after the base SetUp, so allocations the platform itself holds are part of the
    // baseline and only the test's own are measured.
    baseline_ = platform().memory().Outstanding().size();
  }
  void TearDown() override {
    // Has to run before the base TearDown, while the platform is still as the test left it.
    EXPECT_EQ(platform().memory().Outstanding().size(), baseline_) << "temporary memory left behind";
    PlatformTest::TearDown();
  }

  // Copies the AML into a buffer of exactly its size.
  AmlObject Load(const Bytes& aml) {
    // With no slack after the table, a read past its last byte leaves the heap block, where a
    // memory checker can notice it.
    buffer_ = std::make_unique<std::uint8_t[]>(aml.size());
    std::memcpy(buffer_.get(), aml.data(), aml.size());
    AmlObject object{};
    EXPECT_EQ(OpenAmlObject(buffer_.get(), buffer_.get() + aml.size(), &object), EFI_SUCCESS);
    return object;
  }

  // Resolves an ASCII path in the names object defines; returns the found
  // object's first byte offset from the buffer, or -1.
  long Resolve(const AmlObject& object, const char* path, BOOLEAN from_root, EFI_STATUS want = EFI_SUCCESS) {
    UINTN size = 0;
    UINT8* name = AsciiPathToNameString(bs(), path, &size);
    EXPECT_NE(name, nullptr) << path;
    // -2 keeps a path that could not be converted apart from -1, a valid path that names nothing.
    if (name == nullptr) return -2;
    AmlObject found{};
    // A missing name is not an error status: the lookup returns EFI_SUCCESS and leaves found.Start
    // null. That is why want stays EFI_SUCCESS in tests that expect -1.
    EXPECT_EQ(ResolveAmlPath(bs(), object, name, size, &found, from_root), want) << path;
    bs()->FreePool(name);
    return found.Start == nullptr ? -1 : found.Start - buffer_.get();
  }

  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t baseline_ = 0;
};

struct PathCase {
  const char* path;
  Bytes name;  // expected NameString without the terminating 0; empty: refused
};

TEST_F(AmlPathTest, AsciiPathsBecomeNameStrings) {
  // Segments are upper-cased and padded with '_' to four characters. Two segments take the prefix
  // 0x2E, three or more take 0x2F and a count, so "a.b.c" becomes 2F 03 and twelve characters. One
  // trailing dot is accepted after a segment, two are not.
  const PathCase cases[] = {
      {"\\_SB.pci0", Cat({{0x5C, 0x2E}, Str("_SB_PCI0")})},
      {"_sb.pci0", Cat({{0x2E}, Str("_SB_PCI0")})},
      {"\\", {0x5C}},
      {"^^abc", Cat({{0x5E, 0x5E}, Str("ABC_")})},
      {"a.b.c", Cat({{0x2F, 0x03}, Str("A___B___C___")})},
      {"\\_SB.PCI0.LPCB.", Cat({{0x5C, 0x2F, 0x03}, Str("_SB_PCI0LPCB")})},
      {"X1", Str("X1__")},
      {"abcde", {}},
      {"ab-c", {}},
      {"", {}},
      {"^", {}},
      {"\\.", {}},
      {".", {}},
      {"ABC..", {}},
      {"A..B", {}},
      {"\\^ABC", {}},
      {"A B", {}},
  };
  for (const PathCase& c : cases) {
    UINTN size = 0;
    UINT8* name = AsciiPathToNameString(bs(), c.path, &size);
    if (c.name.empty()) {
      EXPECT_EQ(name, nullptr) << c.path;
      // Frees an unexpected result so that a failed expectation does not also show up as
      // left-behind memory in TearDown.
      if (name != nullptr) bs()->FreePool(name);
      continue;
    }
    ASSERT_NE(name, nullptr) << c.path;
    EXPECT_EQ(Bytes(name, name + size), c.name) << c.path;
    // The terminator lies at name[size], so size does not count it.
    EXPECT_EQ(name[size], 0) << c.path;
    bs()->FreePool(name);
  }
}

TEST_F(AmlPathTest, SegmentCountAndPathLengthAreBounded) {
  std::string p255 = "\\A";
  // One segment is already there and the loop adds 254, making 255, the most the one-byte count
  // can hold. The size is then 1 + 2 + 1020 = 1023 bytes.
  for (int i = 1; i < 255; ++i) p255 += ".A";
  UINTN size = 0;
  UINT8* name = AsciiPathToNameString(bs(), p255.c_str(), &size);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(size, 1u + 2u + 255u * 4u);
  EXPECT_EQ(name[2], 255);
  bs()->FreePool(name);
  EXPECT_EQ(AsciiPathToNameString(bs(), (p255 + ".A").c_str(), &size), nullptr);
  std::string carets(kAmlMaxAsciiPathLength + 1, '^');
  EXPECT_EQ(AsciiPathToNameString(bs(), carets.c_str(), &size), nullptr);
}

TEST_F(AmlPathTest, ScopeOpensANameThatOnlyADefinitionFills) {
  // Scope (\_SB) { Device (PCI0) { Name (_ADR, Zero) } }
  Bytes adr = Name("_ADR", {0x00});
  Bytes pci0 = Device("PCI0", adr);
  Bytes aml = Scope("\\_SB_", pci0);
  AmlObject scope = Load(aml);
  // The device is the last thing in the scope, so subtracting its size from the total gives its
  // start: 20 - 13 = 7. The same holds for _ADR at 20 - 6 = 14.
  long pci0_at = static_cast<long>(aml.size() - pci0.size());
  EXPECT_EQ(Resolve(scope, "\\_SB.PCI0", TRUE), pci0_at);
  EXPECT_EQ(Resolve(scope, "\\_SB.PCI0._ADR", TRUE), static_cast<long>(aml.size() - adr.size()));
  // Scope only opens \_SB; no object in this table defines it, so the lookup succeeds with nothing
  // found.
  EXPECT_EQ(Resolve(scope, "\\_SB", TRUE), -1);
  EXPECT_EQ(Resolve(scope, "\\_SB.PCI1", TRUE), -1);
  EXPECT_EQ(Resolve(scope, "\\", TRUE), -1);
  // Relative to the object itself.
  EXPECT_EQ(Resolve(scope, "PCI0", FALSE), pci0_at);
  EXPECT_EQ(Resolve(scope, "PCI0._ADR", FALSE), static_cast<long>(aml.size() - adr.size()));
}

TEST_F(AmlPathTest, RelativePathsStartAtTheObjectsOwnNameEvenWhenItHasSeveral) {
  // Scope (\_SB.PCI0) { Device (LPCB) {} }
  Bytes lpcb = Device("LPCB", {});
  Bytes aml = Package({0x10}, Cat({{0x5C, 0x2E}, Str("_SB_PCI0"), lpcb}));
  AmlObject scope = Load(aml);
  long lpcb_at = static_cast<long>(aml.size() - lpcb.size());
  EXPECT_EQ(Resolve(scope, "LPCB", FALSE), lpcb_at);
  // The caret climbs from \_SB.PCI0 to \_SB and the path comes back down, which works only if both
  // segments of the scope's name were taken as its position.
  EXPECT_EQ(Resolve(scope, "^PCI0.LPCB", FALSE), lpcb_at);
  EXPECT_EQ(Resolve(scope, "\\_SB.PCI0.LPCB", TRUE), lpcb_at);
}

TEST_F(AmlPathTest, NamesInsideIfElseAndWhileBodiesAreNeverFound) {
  Bytes aml = Scope("\\_SB_", Cat({If({0x01}, Name("INIF", {0x00})), Else(Name("INEL", {0x00})),
                                   While({0x00}, Name("INWH", {0x00})), Name("OUTS", {0x01})}));
  AmlObject scope = Load(aml);
  EXPECT_EQ(Resolve(scope, "\\_SB.INIF", TRUE), -1);
  EXPECT_EQ(Resolve(scope, "\\_SB.INEL", TRUE), -1);
  EXPECT_EQ(Resolve(scope, "\\_SB.INWH", TRUE), -1);
  // OUTS follows the three bodies, so finding it shows they are stepped over and do not end the
  // walk.
  EXPECT_EQ(Resolve(scope, "\\_SB.OUTS", TRUE), static_cast<long>(aml.size() - 6));
}

TEST_F(AmlPathTest, SecondDefinitionOfANameIsNotEntered) {
  Bytes first = Device("DEV0", Name("ONE_", {0x01}));
  Bytes second = Device("DEV0", Name("TWO_", {0x01}));
  Bytes aml = Scope("\\_SB_", Cat({first, second}));
  AmlObject scope = Load(aml);
  EXPECT_EQ(Resolve(scope, "\\_SB.DEV0", TRUE), static_cast<long>(aml.size() - first.size() - second.size()));
  EXPECT_NE(Resolve(scope, "\\_SB.DEV0.ONE", TRUE), -1);
  // The second DEV0 is skipped with its whole body; its children are not merged into the first
  // one.
  EXPECT_EQ(Resolve(scope, "\\_SB.DEV0.TWO", TRUE), -1);
}

TEST_F(AmlPathTest, NamesAfterANameStandingAloneAreStillEntered) {
  // Method (MAIN) { FOO_  Name (LATE, One) } and, at scope level,
  // \_SB_.INIT followed by Mutex (MUT0): a lone name is stepped over.
  Bytes aml = Scope("\\_SB_", Cat({Method("MAIN", 0, Cat({Str("FOO_"), Name("LATE", {0x01})})),
                                   {0x5C, 0x2E}, Str("_SB_INIT"), Mutex("MUT0")}));
  AmlObject scope = Load(aml);
  EXPECT_NE(Resolve(scope, "\\_SB.MAIN", TRUE), -1);
  EXPECT_NE(Resolve(scope, "\\_SB.MAIN.LATE", TRUE), -1);
  // The Mutex is the last 7 bytes. To reach it the walk must step over the root character, the
  // 0x2E prefix and both segments of the lone name.
  EXPECT_EQ(Resolve(scope, "\\_SB.MUT0", TRUE), static_cast<long>(aml.size() - 7));
}

TEST_F(AmlPathTest, AnObjectWithoutRowEndsItsTermListWalk) {
  // External (EXT0, ...) has no row: what follows it in that list is not entered.
  Bytes aml = Scope("\\_SB_", Cat({Name("BEFO", {0x01}), {0x15}, Str("EXT0"), {0x00, 0x00}, Name("AFTR", {0x01})}));
  AmlObject scope = Load(aml);
  EXPECT_NE(Resolve(scope, "\\_SB.BEFO", TRUE), -1);
  EXPECT_EQ(Resolve(scope, "\\_SB.AFTR", TRUE), -1);
}

TEST_F(AmlPathTest, AnObjectWhoseNameOrBodyRunsPastItsParentIsNotEntered) {
  // The scope's last object is cut by the scope's end, inside its name or
  // (a Device) inside the body its PkgLength claims; the rest of it follows
  // the scope in the buffer. It is not entered, the walk of that list ends
  // there, and what came before stays found.
  const Bytes before = Name("BEFO", {0x01});
  const struct {
    const char* what;
    Bytes object;
    // Number of the object's bytes kept inside the scope. For the Device, 5 keeps two opcode
    // bytes, the PkgLength and "CU"; 9 keeps the full name and two bytes of INNR.
    std::size_t cut;
  } cases[] = {
      {"name cut inside its NameString", Name("CUT_", {0x01}), 3},
      {"device cut inside its name", Device("CUT_", Name("INNR", {0x01})), 5},
      {"device cut inside its body", Device("CUT_", Name("INNR", {0x01})), 9},
  };
  for (const auto& c : cases) {
    const auto cut = c.object.begin() + static_cast<std::ptrdiff_t>(c.cut);
    // The remainder follows directly, so the object is whole in the buffer and only the scope's
    // end cuts it. A bound taken from the buffer's end would wrongly accept it.
    Bytes aml = Cat({Scope("\\_SB_", Cat({before, Bytes(c.object.begin(), cut)})), Bytes(cut, c.object.end())});
    AmlObject scope = Load(aml);
    EXPECT_EQ(Resolve(scope, "\\_SB.BEFO", TRUE), 7) << c.what;
    EXPECT_EQ(Resolve(scope, "\\_SB.CUT", TRUE), -1) << c.what;
    EXPECT_EQ(Resolve(scope, "\\_SB.CUT.INNR", TRUE), -1) << c.what;
  }
}

TEST_F(AmlPathTest, AnObjectGivenShortOfItsNameOrBodyIsRefused) {
  Bytes aml = Device("DEV0", Name("INNR", {0x01}));
  AmlObject device = Load(aml);
  // The device is 13 bytes: 0 leaves nothing, 4 ends inside the name, 7 ends right after it, and
  // 12 lacks only the last byte of the body.
  for (UINTN size : {UINTN{0}, UINTN{4}, UINTN{7}, aml.size() - 1}) {
    AmlObject cut{device.Start, size, device.Row};
    EXPECT_EQ(Resolve(cut, "\\DEV0", TRUE, EFI_INVALID_PARAMETER), -1) << size;
    EXPECT_EQ(Resolve(cut, "\\DEV0.INNR", TRUE, EFI_INVALID_PARAMETER), -1) << size;
  }
  EXPECT_EQ(Resolve(device, "\\DEV0.INNR", TRUE), 7);
}

TEST_F(AmlPathTest, AliasEntersItsNewName) {
  Bytes aml = Scope("\\_SB_", Cat({Name("ORIG", {0x01}), Bytes{0x06}, Str("ORIG"), Str("ALIA")}));
  AmlObject scope = Load(aml);
  // The answer is the 9-byte Alias object itself, at 22 - 9 = 13, not the ORIG it refers to.
  EXPECT_EQ(Resolve(scope, "\\_SB.ALIA", TRUE), static_cast<long>(aml.size() - 9));
}

TEST_F(AmlPathTest, OutOfMemoryIsReportedNotTakenForAMissingName) {
  // Enough names that the tree needs more than one allocation.
  Bytes names;
  for (int i = 0; i < 200; ++i) {
    char seg[5];
    std::snprintf(seg, sizeof(seg), "N%03d", i);
    names = Cat({names, Name(seg, {0x01})});
  }
  Bytes aml = Scope("\\_SB_", Cat({names, Device("PCI0", Device("LPCB", {}))}));
  AmlObject scope = Load(aml);
  UINTN size = 0;
  // Converted before any failure is injected, so the counted allocations are those of
  // ResolveAmlPath alone.
  UINT8* name = AsciiPathToNameString(bs(), "\\_SB.PCI0.LPCB", &size);
  ASSERT_NE(name, nullptr);
  for (unsigned n = 1; n <= 2; ++n) {
    platform().memory().FailNthAllocation(n);
    AmlObject found{};
    // EFI_SUCCESS with a null Start would read as "no such name", so a failed allocation needs its
    // own status. TearDown also checks that what was allocated before the failure was released.
    EXPECT_EQ(ResolveAmlPath(bs(), scope, name, size, &found, TRUE), EFI_OUT_OF_RESOURCES) << n;
    EXPECT_EQ(found.Start, nullptr);
    platform().memory().ClearInjectedFailures();
  }
  AmlObject found{};
  // The same call without injected failures succeeds, so the errors above came from memory and not
  // from the table or path.
  EXPECT_EQ(ResolveAmlPath(bs(), scope, name, size, &found, TRUE), EFI_SUCCESS);
  EXPECT_NE(found.Start, nullptr);
  EXPECT_NE(Resolve(scope, "\\_SB.N199", TRUE), -1);
  bs()->FreePool(name);
}

}  // namespace

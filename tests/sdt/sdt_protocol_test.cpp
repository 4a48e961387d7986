// EFI_ACPI_SDT_PROTOCOL of a started acpi_manager, driven through the
// platform: tables go in through InstallAcpiTable, and everything is seen
// through the ten members and the store's copies.
#include <gtest/gtest.h>

#include <cstring>

#include "../aml/aml_bytes.h"
#include "sdt_fixture.h"

using namespace aml_bytes;
using sdt_testing::SdtTest;

namespace {

// Scope (\_SB) { Device (PCI0) { Name (_ADR, 0x05)  Method (_STA) { Return (0x0F) } } }
// Name (\FLAG, One)
// Method (\MAIN) { If (One) { Name (INIF, Zero) } }
const Bytes kAdr = Name("_ADR", ByteConst(0x05));
// The body bytes are ReturnOp (0xA4), then BytePrefix (0x0A) and its value 0x0F.
const Bytes kSta = Method("_STA", 0, {0xA4, 0x0A, 0x0F});
const Bytes kPci0 = Device("PCI0", Cat({kAdr, kSta}));
const Bytes kScope = Scope("\\_SB_", kPci0);
const Bytes kFlag = Name("\\FLAG", {0x01});
// INIF is declared inside an If inside a method body, so FindPathFromTheTable can show that a path
// does not reach names that would exist only once the method runs.
const Bytes kMain = Method("\\MAIN", 0, If({0x01}, Name("INIF", {0x00})));
const Bytes kAml = Cat({kScope, kFlag, kMain});

// Length of the standard ACPI description header. The AML starts right after it, and the offsets
// below count from the start of the header, not from the AML.
constexpr long kHeader = 36;
const long kScopeAt = kHeader;
// The offsets are derived from sizes, so they follow a change to the AML above. PCI0 is the tail
// of the Scope: the Scope takes 31 bytes and PCI0 24, so PCI0 begins at 36 + 31 - 24 = 43.
const long kPci0At = kScopeAt + static_cast<long>(kScope.size() - kPci0.size());
// _ADR (7 bytes) and _STA (10 bytes) are the tail of PCI0, so _ADR starts at 43 + 24 - 7 - 10 = 50
// and _STA at 57. Adding an object to PCI0 after them means subtracting its size here too.
const long kAdrAt = kPci0At + static_cast<long>(kPci0.size() - kAdr.size() - kSta.size());
const long kStaAt = kAdrAt + static_cast<long>(kAdr.size());
// The three top-level objects stand back to back: the Scope at 36, FLAG at 36 + 31 = 67 and MAIN
// at 67 + 7 = 74.
const long kFlagAt = kScopeAt + static_cast<long>(kScope.size());
const long kMainAt = kFlagAt + static_cast<long>(kFlag.size());

// Gives each test a freshly installed SSDT holding kAml, plus helpers that check the status of the
// protocol calls they make. Handles returned by Find and OpenAt belong to the test, which has to
// close them.
class SdtProtocolTest : public SdtTest {
 protected:
  void SetUp() override {
    SdtTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be tested
    // for here before Install relies on what the base was to set up.
    if (HasFatalFailure()) return;
    key = Install(Table("SSDT", kAml));
  }
  // Every child of parent, in order, each described and closed.
  std::vector<Seen> Children(EFI_ACPI_HANDLE parent) {
    std::vector<Seen> seen;
    EFI_ACPI_HANDLE child = nullptr;
    for (;;) {
      // GetChild takes the previous child in and hands the next one out through the same variable.
      // The old handle must stay open until the call returns, since it marks the position, and is
      // closed just afterwards. The last round yields nullptr and closes the final child.
      EFI_ACPI_HANDLE previous = child;
      EXPECT_EQ(sdt->GetChild(parent, &child), EFI_SUCCESS);
      if (previous != nullptr) EXPECT_EQ(sdt->Close(previous), EFI_SUCCESS);
      if (child == nullptr) break;
      seen.push_back(Describe(child, key));
    }
    return seen;
  }
  // Looks up a path and returns the handle, or nullptr if nothing is there. A missing object is
  // not an error: FindPath still returns EFI_SUCCESS, so a path that should be refused has to be
  // tested by calling FindPath directly.
  EFI_ACPI_HANDLE Find(EFI_ACPI_HANDLE from, const char* path) {
    // Starts as a non-null dummy, so that a nullptr result proves FindPath wrote the output.
    EFI_ACPI_HANDLE out = reinterpret_cast<EFI_ACPI_HANDLE>(0x1);
    EXPECT_EQ(sdt->FindPath(from, const_cast<char*>(path), &out), EFI_SUCCESS) << path;
    return out;
  }
  // Opens the object whose opcode is at this offset from the table header, in the stored copy.
  // Open takes an address within the store, not within the bytes that were passed to Install.
  EFI_ACPI_HANDLE OpenAt(long offset) {
    EFI_ACPI_HANDLE handle = nullptr;
    EXPECT_EQ(sdt->Open(Stored(key) + offset, &handle), EFI_SUCCESS) << offset;
    return handle;
  }
  // Key of the SSDT that SetUp installed. Stored, Snapshot and the other fixture helpers find the
  // table by it.
  UINTN key = 0;
};

using sdt_testing::Seen;

// 0x7E is binary 0111 1110: bits 1 to 6 are set and bit 0 is clear. Announcing a further version
// changes this mask.
TEST_F(SdtProtocolTest, AnnouncesEveryAcpiVersionFromOnePointZeroB) { EXPECT_EQ(sdt->AcpiVersion, 0x7Eu); }

TEST_F(SdtProtocolTest, OpenSdtServesOnlyDsdtAndSsdt) {
  EFI_ACPI_HANDLE handle = nullptr;
  // The FADT is in the store under a valid key, so the EFI_NOT_FOUND below comes from its
  // signature: its body is not AML.
  UINTN fadt = KeyOf("FACP");
  ASSERT_NE(fadt, 0u);
  EXPECT_EQ(sdt->OpenSdt(fadt, &handle), EFI_NOT_FOUND);
  EXPECT_EQ(sdt->OpenSdt(key + 1, &handle), EFI_NOT_FOUND);
  EXPECT_EQ(sdt->OpenSdt(key, nullptr), EFI_INVALID_PARAMETER);
  ASSERT_EQ(sdt->OpenSdt(key, &handle), EFI_SUCCESS);
  // The handle covers the AML: walking it visits exactly the three top-level objects.
  EXPECT_EQ(Children(handle), (std::vector<Seen>{{"ScopeOp", kScopeAt}, {"NameOp", kFlagAt}, {"MethodOp", kMainAt}}));
  EXPECT_EQ(sdt->Close(handle), EFI_SUCCESS);
}

TEST_F(SdtProtocolTest, GetChildWalksOptionsThenTermLists) {
  EFI_ACPI_HANDLE pci0 = OpenAt(kPci0At);
  // The device's name is an option but no object, so it is not listed as a child. The walk goes
  // straight to the contents of the term list.
  EXPECT_EQ(Children(pci0), (std::vector<Seen>{{"NameOp", kAdrAt}, {"MethodOp", kStaAt}}));
  EFI_ACPI_HANDLE adr = OpenAt(kAdrAt);
  // A NameOp has no term list; its child is the value operand. The opcode takes one byte and the
  // name four, which puts the value at offset 5 of the object.
  EXPECT_EQ(Children(adr), (std::vector<Seen>{{"BytePrefix", kAdrAt + 5}}));
  EXPECT_EQ(sdt->Close(adr), EFI_SUCCESS);
  EXPECT_EQ(sdt->Close(pci0), EFI_SUCCESS);
}

TEST_F(SdtProtocolTest, OpenRefusesNamesAndAddressesOutsideTheStore) {
  EFI_ACPI_HANDLE handle = nullptr;
  // kScopeAt + 2 is the first byte of the name \_SB_.
  EXPECT_EQ(sdt->Open(Stored(key) + kScopeAt + 2, &handle), EFI_INVALID_PARAMETER);
  // 0xA3 is NoopOp, a valid opcode, so the refusal must come from where the byte lies and not from
  // what it holds.
  std::uint8_t outside[] = {0xA3};
  EXPECT_EQ(sdt->Open(outside, &handle), EFI_INVALID_PARAMETER);
  // The address one past the last byte is already outside: the table's range excludes its end.
  EXPECT_EQ(sdt->Open(Stored(key) + LengthOf(key), &handle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(sdt->Open(nullptr, &handle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(sdt->Open(Stored(key) + kScopeAt, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(SdtProtocolTest, GetOptionReportsOpcodeOptionsAndNoneBeyond) {
  EFI_ACPI_HANDLE pci0 = OpenAt(kPci0At);
  // 99 is a dummy that the first call has to overwrite.
  EFI_ACPI_DATA_TYPE type = 99;
  const VOID* data = nullptr;
  UINTN size = 0;
  ASSERT_EQ(sdt->GetOption(pci0, 0, &type, &data, &size), EFI_SUCCESS);
  EXPECT_EQ(type, EFI_ACPI_DATA_TYPE_OPCODE);
  // DeviceOp is an extended opcode of two bytes, 0x5B 0x82, and option 0 covers both.
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(data, Stored(key) + kPci0At);
  ASSERT_EQ(sdt->GetOption(pci0, 1, &type, &data, &size), EFI_SUCCESS);
  EXPECT_EQ(type, EFI_ACPI_DATA_TYPE_NAME_STRING);
  EXPECT_EQ(size, 4u);
  // The option points at the four name bytes inside the table, with no terminating NUL, so compare
  // by length and not as a string.
  EXPECT_EQ(std::memcmp(data, "PCI0", 4), 0);
  // Clears the pointer left by the option read before, so the null check below holds whether the
  // call writes nullptr or leaves the output alone.
  data = nullptr;
  // An index past the last option is a success with type NONE. This lets a caller count up from 0
  // until it meets NONE.
  ASSERT_EQ(sdt->GetOption(pci0, 5, &type, &data, &size), EFI_SUCCESS);
  EXPECT_EQ(type, EFI_ACPI_DATA_TYPE_NONE);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(sdt->GetOption(pci0, 1, nullptr, &data, &size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(sdt->GetOption(pci0, 1, &type, nullptr, &size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(sdt->Close(pci0), EFI_SUCCESS);
}

TEST_F(SdtProtocolTest, SetOptionChangesTheStoredCopyAndCloseFixesTheChecksum) {
  EFI_ACPI_HANDLE adr = OpenAt(kAdrAt);
  std::vector<std::uint8_t> before = Snapshot(key);
  const std::uint8_t too_big[3] = {0x0A, 0x07, 0x00};
  // Option 2 is the value 0x0A 0x05, two bytes long. Three bytes would run into _STA, so the call
  // is refused before anything is written, as the snapshot shows.
  EXPECT_EQ(sdt->SetOption(adr, 2, too_big, sizeof(too_big)), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(Snapshot(key), before);
  // The NameOp has options 0 (opcode), 1 (name) and 2 (value). Index 3 reads as NONE in GetOption
  // but is an error for SetOption, as there is nothing to write to.
  EXPECT_EQ(sdt->SetOption(adr, 3, too_big, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(sdt->SetOption(adr, 2, nullptr, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Snapshot(key), before);
  // Writes the first two bytes of the array, 0x0A 0x07. The value byte lies at offset 6 of _ADR:
  // one opcode byte, four name bytes and the prefix come before it.
  ASSERT_EQ(sdt->SetOption(adr, 2, too_big, 2), EFI_SUCCESS);
  EXPECT_EQ(Stored(key)[kAdrAt + 6], 0x07);
  EXPECT_EQ(sdt->Close(adr), EFI_SUCCESS);
  // The bytes of an ACPI table must add up to 0 modulo 256. The sum is checked after Close because
  // Close is the step that repairs it, not SetOption.
  EXPECT_EQ(ByteSum(key), 0);
  // A name can be renamed in place, within its size.
  EFI_ACPI_HANDLE pci0 = OpenAt(kPci0At);
  ASSERT_EQ(sdt->SetOption(pci0, 1, "PCI1", 4), EFI_SUCCESS);
  EXPECT_EQ(sdt->Close(pci0), EFI_SUCCESS);
  EXPECT_EQ(ByteSum(key), 0);
  EFI_ACPI_HANDLE table = OpenSdt(key);
  // The old name is gone and the new one is found at the same offset, so the search reads names
  // from the stored bytes as they are now.
  EXPECT_EQ(Find(table, "\\_SB.PCI0"), nullptr);
  EFI_ACPI_HANDLE renamed = Find(table, "\\_SB.PCI1");
  ASSERT_NE(renamed, nullptr);
  EXPECT_EQ(Describe(renamed, key).offset, kPci0At);
  EXPECT_EQ(sdt->Close(renamed), EFI_SUCCESS);
  EXPECT_EQ(sdt->Close(table), EFI_SUCCESS);
}

TEST_F(SdtProtocolTest, FindPathFromTheTable) {
  EFI_ACPI_HANDLE table = OpenSdt(key);
  // The paths mapped to -1 are well formed but name nothing. \_SB is only opened by a Scope, which
  // declares no object; INIF lies inside a method body; PCI0 alone would have to stand at the top
  // level, as there is no search in inner scopes. The lower-case pci0 still matches.
  struct Case {
    const char* path;
    long offset;  // -1: nothing
  } cases[] = {
      {"\\_SB.PCI0", kPci0At},       {"\\_SB.pci0._ADR", kAdrAt}, {"\\_SB.PCI0._STA", kStaAt},
      {"\\FLAG", kFlagAt},           {"\\MAIN", kMainAt},        {"\\_SB", -1},
      {"\\MAIN.INIF", -1},           {"\\_SB.PCI0.NONE", -1},    {"PCI0", -1},
  };
  for (const Case& c : cases) {
    EFI_ACPI_HANDLE found = Find(table, c.path);
    if (c.offset < 0) {
      EXPECT_EQ(found, nullptr) << c.path;
      continue;
    }
    ASSERT_NE(found, nullptr) << c.path;
    EXPECT_EQ(Describe(found, key).offset, c.offset) << c.path;
    EXPECT_EQ(sdt->Close(found), EFI_SUCCESS);
  }
  // The root alone gives a second table handle over the same AML.
  EFI_ACPI_HANDLE root = Find(table, "\\");
  ASSERT_NE(root, nullptr);
  // Two handles over the same AML are separate objects with separate lifetimes, so each needs its
  // own Close.
  EXPECT_NE(root, table);
  EXPECT_EQ(Children(root).size(), 3u);
  EXPECT_EQ(sdt->Close(root), EFI_SUCCESS);
  EXPECT_EQ(sdt->Close(table), EFI_SUCCESS);
}

TEST_F(SdtProtocolTest, FindPathFromAnObjectIsRelativeToIt) {
  EFI_ACPI_HANDLE pci0 = OpenAt(kPci0At);
  EFI_ACPI_HANDLE sta = Find(pci0, "_STA");
  ASSERT_NE(sta, nullptr);
  EXPECT_EQ(Describe(sta, key).offset, kStaAt);
  EXPECT_EQ(sdt->Close(sta), EFI_SUCCESS);
  // The path starts at PCI0, which holds no _SB. The search does not fall back to the root, and
  // the result is a success with nullptr.
  EXPECT_EQ(Find(pci0, "_SB.PCI0"), nullptr);
  EXPECT_EQ(sdt->Close(pci0), EFI_SUCCESS);
}

TEST_F(SdtProtocolTest, FindPathRefusesBadPaths) {
  EFI_ACPI_HANDLE table = OpenSdt(key);
  std::string long_path = "\\A";
  // Makes 1 + 255 = 256 name segments. An AML name string stores its segment count in one byte, so
  // 255 is the most it can hold and this path is one too long.
  for (int i = 0; i < 255; ++i) long_path += ".A";
  // In order: a character not allowed in a name, a segment of five characters, a parent prefix
  // with no name after it, an empty path, and one segment too many.
  for (const std::string& path : {std::string("\\_SB.PC-0"), std::string("\\_SB.PCI00"), std::string("^"),
                                  std::string(""), long_path}) {
    EFI_ACPI_HANDLE out = nullptr;
    EXPECT_EQ(sdt->FindPath(table, const_cast<char*>(path.c_str()), &out), EFI_INVALID_PARAMETER) << path;
  }
  EFI_ACPI_HANDLE out = nullptr;
  EXPECT_EQ(sdt->FindPath(table, nullptr, &out), EFI_INVALID_PARAMETER);
  EXPECT_EQ(sdt->FindPath(nullptr, const_cast<char*>("\\"), &out), EFI_INVALID_PARAMETER);
  EXPECT_EQ(sdt->Close(table), EFI_SUCCESS);
}

TEST_F(SdtProtocolTest, HandlesOfTheWrongKindOrNotHandedOutAreRefused) {
  EFI_ACPI_HANDLE table = OpenSdt(key);
  EFI_ACPI_HANDLE pci0 = OpenAt(kPci0At);
  EFI_ACPI_DATA_TYPE type = 0;
  const VOID* data = nullptr;
  UINTN size = 0;
  // A table handle has no options and is no previous child.
  EXPECT_EQ(sdt->GetOption(table, 0, &type, &data, &size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(sdt->SetOption(table, 0, "x", 1), EFI_INVALID_PARAMETER);
  // GetChild writes through its second argument, so it gets a copy and the variable table keeps
  // the handle that is closed at the end.
  EFI_ACPI_HANDLE previous = table;
  EXPECT_EQ(sdt->GetChild(pci0, &previous), EFI_INVALID_PARAMETER);
  // A forged record with the right tag and a pointer into the table.
  struct {
    // The fields are filled with plausible values, so a check of the contents alone would accept
    // this record. It must be refused because the protocol did not hand it out.
    std::uint32_t signature;
    std::uint8_t* object;
    UINTN size;
  } forged{0x53484145, Stored(key) + kPci0At, 4};
  EXPECT_EQ(sdt->GetOption(&forged, 0, &type, &data, &size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(sdt->Close(&forged), EFI_INVALID_PARAMETER);
  EFI_ACPI_HANDLE child = &forged;
  EXPECT_EQ(sdt->GetChild(table, &child), EFI_INVALID_PARAMETER);
  // A closed handle is stale.
  EXPECT_EQ(sdt->Close(pci0), EFI_SUCCESS);
  // The first Close ended the handle's life, so the second must be recognised as stale and not
  // release the record again.
  EXPECT_EQ(sdt->Close(pci0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(sdt->GetOption(pci0, 0, &type, &data, &size), EFI_INVALID_PARAMETER);
  // A null previous child is a valid argument, which leaves the closed parent as the sole reason
  // for the refusal.
  child = nullptr;
  EXPECT_EQ(sdt->GetChild(pci0, &child), EFI_INVALID_PARAMETER);
  EXPECT_EQ(sdt->GetChild(table, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(sdt->Close(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(sdt->Close(table), EFI_SUCCESS);
}

TEST_F(SdtProtocolTest, APreviousChildFromAnotherTableOrOutsideTheParentIsRefused) {
  UINTN other = Install(Table("SSDT", Name("\\OTHR", {0x01})));
  EFI_ACPI_HANDLE table = OpenSdt(key);
  EFI_ACPI_HANDLE foreign = nullptr;
  // The first object of the other table begins right after its header. The handle is valid and
  // open, so what is refused below is its use with a parent from another table.
  ASSERT_EQ(sdt->Open(Stored(other) + kHeader, &foreign), EFI_SUCCESS);
  EFI_ACPI_HANDLE child = foreign;
  EXPECT_EQ(sdt->GetChild(table, &child), EFI_INVALID_PARAMETER);
  EFI_ACPI_HANDLE pci0 = OpenAt(kPci0At);
  child = foreign;
  EXPECT_EQ(sdt->GetChild(pci0, &child), EFI_INVALID_PARAMETER);
  // The same table, but not inside the parent: PCI0 as the previous child
  // of the _STA method it holds, and _STA as that of its sibling _ADR.
  EFI_ACPI_HANDLE adr = OpenAt(kAdrAt);
  EFI_ACPI_HANDLE sta = OpenAt(kStaAt);
  child = pci0;
  EXPECT_EQ(sdt->GetChild(sta, &child), EFI_INVALID_PARAMETER);
  child = sta;
  EXPECT_EQ(sdt->GetChild(adr, &child), EFI_INVALID_PARAMETER);
  // A refused call leaves the caller's child handle as it was, so the caller can still close it.
  EXPECT_EQ(child, sta);
  // Each of these closes with success, so none of the refused calls above consumed or damaged a
  // handle.
  for (EFI_ACPI_HANDLE h : {foreign, adr, sta, pci0, table}) EXPECT_EQ(sdt->Close(h), EFI_SUCCESS);
}

TEST_F(SdtProtocolTest, HandlesIntoARemovedTableAreRefused) {
  EFI_ACPI_HANDLE table = OpenSdt(key);
  EFI_ACPI_HANDLE adr = OpenAt(kAdrAt);
  // Marks the handle as modified, which means its Close has to recompute the table's checksum. The
  // handle named table stays unmodified, and the two end differently below.
  ASSERT_EQ(sdt->SetOption(adr, 2, "\x0A\x09", 2), EFI_SUCCESS);
  // Removing the table does not close the handles into it. From here on they must be refused
  // before their pointers into the table are used.
  ASSERT_EQ(acpi_table->UninstallAcpiTable(acpi_table, key), EFI_SUCCESS);
  EFI_ACPI_DATA_TYPE type = 0;
  const VOID* data = nullptr;
  UINTN size = 0;
  EFI_ACPI_HANDLE child = nullptr;
  EXPECT_EQ(sdt->GetOption(adr, 0, &type, &data, &size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(sdt->GetChild(table, &child), EFI_INVALID_PARAMETER);
  EFI_ACPI_HANDLE out = nullptr;
  EXPECT_EQ(sdt->FindPath(table, const_cast<char*>("\\FLAG"), &out), EFI_INVALID_PARAMETER);
  // A modified handle whose table is gone cannot have its checksum fixed.
  EXPECT_EQ(sdt->Close(adr), EFI_INVALID_PARAMETER);
  // An unmodified handle closes.
  EXPECT_EQ(sdt->Close(table), EFI_SUCCESS);
}

TEST_F(SdtProtocolTest, MalformedAmlFailsTheWalkWithoutChangingTheTable) {
  // A good Name, then a Scope whose PkgLength runs past the table's end,
  // then an unknown byte.
  Bytes aml = Cat({Name("GOOD", {0x01}), {0x10, 0x3F}, Str("BADS")});
  UINTN bad = Install(Table("SSDT", aml));
  std::vector<std::uint8_t> before = Snapshot(bad);
  EFI_ACPI_HANDLE table = OpenSdt(bad);
  EFI_ACPI_HANDLE child = nullptr;
  // The first step succeeds because GOOD is complete in itself. The walk parses as it goes and
  // does not check the whole table beforehand.
  ASSERT_EQ(sdt->GetChild(table, &child), EFI_SUCCESS);
  ASSERT_NE(child, nullptr);
  EFI_ACPI_HANDLE first = child;
  // The next object is the broken Scope. The error leaves child at GOOD, and it does not read as
  // the end of the list, which would be a success with nullptr.
  EXPECT_EQ(sdt->GetChild(table, &child), EFI_INVALID_PARAMETER);
  EXPECT_EQ(child, first);
  EFI_ACPI_HANDLE out = nullptr;
  // The search meets the same broken Scope and reports an error. Answering "not found" would be
  // wrong, since what lies behind it cannot be read.
  EXPECT_EQ(sdt->FindPath(table, const_cast<char*>("\\BADS"), &out), EFI_INVALID_PARAMETER);
  EXPECT_EQ(sdt->Close(first), EFI_SUCCESS);
  EXPECT_EQ(sdt->Close(table), EFI_SUCCESS);
  EXPECT_EQ(Snapshot(bad), before);
}

TEST_F(SdtProtocolTest, AnEmptyTableHasNoChildren) {
  // With no AML the table is just its 36-byte header. That is still a valid SSDT: it opens, and a
  // walk or a search ends at once with success and nullptr.
  UINTN empty = Install(Table("SSDT", {}));
  EFI_ACPI_HANDLE table = OpenSdt(empty);
  ASSERT_NE(table, nullptr);
  EFI_ACPI_HANDLE child = nullptr;
  EXPECT_EQ(sdt->GetChild(table, &child), EFI_SUCCESS);
  EXPECT_EQ(child, nullptr);
  EFI_ACPI_HANDLE out = reinterpret_cast<EFI_ACPI_HANDLE>(1);
  EXPECT_EQ(sdt->FindPath(table, const_cast<char*>("\\FLAG"), &out), EFI_SUCCESS);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(sdt->Close(table), EFI_SUCCESS);
}

TEST_F(SdtProtocolTest, AnOptionChangedThroughOneHandleIsReadAfreshThroughAnother) {
  // _ADR's value 0x0A 0x05 (BytePrefix) becomes OneOp and a NoopOp: the
  // NameOp's second option shrinks to one byte.
  EFI_ACPI_HANDLE adr = OpenAt(kAdrAt);
  EFI_ACPI_HANDLE value = nullptr;
  // The child is the value object at offset 5 of _ADR. Its bytes are also option 2 of the NameOp,
  // so the two handles overlap.
  ASSERT_EQ(sdt->GetChild(adr, &value), EFI_SUCCESS);
  ASSERT_NE(value, nullptr);
  EFI_ACPI_DATA_TYPE type = 0;
  const VOID* data = nullptr;
  UINTN size = 0;
  ASSERT_EQ(sdt->GetOption(adr, 2, &type, &data, &size), EFI_SUCCESS);
  EXPECT_EQ(size, 2u);
  ASSERT_EQ(sdt->SetOption(value, 0, "\x01", 1), EFI_SUCCESS);
  // The byte 0x05 left behind by the shorter value is no longer part of _ADR and now stands as a
  // term in PCI0's list. NoopOp makes it a valid one. Option 1 is expected to stay writable
  // through this handle even though a OneOp has no operand.
  ASSERT_EQ(sdt->SetOption(value, 1, "\xA3", 1), EFI_SUCCESS);
  ASSERT_EQ(sdt->GetOption(adr, 2, &type, &data, &size), EFI_SUCCESS);
  EXPECT_EQ(type, EFI_ACPI_DATA_TYPE_CHILD);
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(sdt->Close(value), EFI_SUCCESS);
  EXPECT_EQ(sdt->Close(adr), EFI_SUCCESS);
  // Both handles wrote to or looked at the same table, and the sum holds once both are closed.
  EXPECT_EQ(ByteSum(key), 0);
}

// Method (NEST) { Add (Add (Add (Local0, One, Local1), One, Local1), One, Local1) }:
// walking it keeps the extents of the inner Adds; once SetOption turns the
// innermost Add into One, the outer ones measure afresh.
TEST_F(SdtProtocolTest, ExtentsKeptByAWalkGiveWayToSetOption) {
  // Bytes of Add (Local0, One, Local1): AddOp, 0x60, 0x01, 0x61. Each outer Add puts one opcode
  // before and two operand bytes after, so the sizes are 4, 7 and 10.
  const Bytes inner = {0x72, 0x60, 0x01, 0x61};
  const Bytes middle = Cat({{0x72}, inner, {0x01, 0x61}});
  const Bytes outer = Cat({{0x72}, middle, {0x01, 0x61}});
  const Bytes method = Method("NEST", 0, outer);
  UINTN nest = Install(Table("SSDT", method));
  // The Adds are the tail of the method, so the difference in size is the length of the method's
  // opcode, PkgLength, name and flags.
  const long outerAt = kHeader + static_cast<long>(method.size() - outer.size());
  EFI_ACPI_HANDLE add = nullptr;
  ASSERT_EQ(sdt->Open(Stored(nest) + outerAt, &add), EFI_SUCCESS);
  EFI_ACPI_HANDLE second = nullptr;
  ASSERT_EQ(sdt->GetChild(add, &second), EFI_SUCCESS);
  EFI_ACPI_HANDLE third = nullptr;
  ASSERT_EQ(sdt->GetChild(second, &third), EFI_SUCCESS);
  EFI_ACPI_DATA_TYPE type = 0;
  const VOID* data = nullptr;
  UINTN size = 0;
  ASSERT_EQ(sdt->GetOption(add, 1, &type, &data, &size), EFI_SUCCESS);
  EXPECT_EQ(size, middle.size());
  // Only the innermost AddOp is overwritten. The ten bytes become 72 72 01 60 01 61 01 61 01 61,
  // and the operands after the change now belong to other Adds.
  ASSERT_EQ(sdt->SetOption(third, 0, "\x01", 1), EFI_SUCCESS);
  // The middle Add is now Add (One, Local0, One) and Local1 stands after it.
  ASSERT_EQ(sdt->GetOption(second, 1, &type, &data, &size), EFI_SUCCESS);
  EXPECT_EQ(size, 1u);
  ASSERT_EQ(sdt->GetOption(add, 1, &type, &data, &size), EFI_SUCCESS);
  // The middle Add now spans 72 01 60 01, four bytes instead of seven. A size kept from the
  // earlier walk would still say 7.
  EXPECT_EQ(size, 4u);
  // A new handle must not pick up the old extent either, so the same object is opened again and
  // measured once more.
  EFI_ACPI_HANDLE reopened = nullptr;
  ASSERT_EQ(sdt->Open(Stored(nest) + outerAt, &reopened), EFI_SUCCESS);
  ASSERT_EQ(sdt->GetOption(reopened, 1, &type, &data, &size), EFI_SUCCESS);
  EXPECT_EQ(size, 4u);
  for (EFI_ACPI_HANDLE h : {reopened, third, second, add}) EXPECT_EQ(sdt->Close(h), EFI_SUCCESS);
}

// Not (Not (... (Zero) ...)) one level deeper than the parser follows, in a
// method: opened from one level in it is within the cap, and what that
// measured does not let GetChild open the whole nest.
TEST_F(SdtProtocolTest, TheNestingCapHoldsAfterAnInnerOpen) {
  // One more than the 128 levels that the parser follows.
  constexpr std::size_t kLevels = 129;
  // Each Not is the byte 0x80, an operand and a target. All opcodes come first, then the innermost
  // Zero, then one null target (0x00) per level: 129 + 1 + 129 = 259 bytes.
  Bytes nots(kLevels, 0x80);
  nots.push_back(0x00);
  nots.insert(nots.end(), kLevels, 0x00);
  const Bytes method = Method("DEEP", 0, nots);
  UINTN deep = Install(Table("SSDT", method));
  const long notsAt = kHeader + static_cast<long>(method.size() - nots.size());
  EFI_ACPI_HANDLE inside = nullptr;
  // Starting one byte in leaves 128 levels, just within the cap.
  ASSERT_EQ(sdt->Open(Stored(deep) + notsAt + 1, &inside), EFI_SUCCESS);
  EFI_ACPI_HANDLE walked = nullptr;
  ASSERT_EQ(sdt->GetChild(inside, &walked), EFI_SUCCESS);
  EFI_ACPI_HANDLE outside = nullptr;
  // With the inner 128 levels already measured, adding one to a kept result would be easy. The cap
  // must count the whole depth and refuse.
  EXPECT_EQ(sdt->Open(Stored(deep) + notsAt, &outside), EFI_INVALID_PARAMETER);
  EFI_ACPI_HANDLE table = OpenSdt(deep);
  EFI_ACPI_HANDLE top = nullptr;
  // The method itself opens, since its PkgLength gives its end without parsing the body. The nest
  // is met only when its first child is asked for.
  ASSERT_EQ(sdt->GetChild(table, &top), EFI_SUCCESS);
  EFI_ACPI_HANDLE child = nullptr;
  EXPECT_EQ(sdt->GetChild(top, &child), EFI_INVALID_PARAMETER);
  for (EFI_ACPI_HANDLE h : {top, table, walked, inside}) EXPECT_EQ(sdt->Close(h), EFI_SUCCESS);
}

TEST_F(SdtProtocolTest, TensOfThousandsOfHandlesHeldOpenStayUsable) {
  EFI_ACPI_HANDLE table = OpenSdt(key);
  std::vector<EFI_ACPI_HANDLE> held;
  // More than 65536, so a 16-bit count or index of handles would not be enough.
  constexpr std::size_t kHeld = 70000;
  for (std::size_t i = 0; i < kHeld; ++i) {
    // A null child makes each call return the first child anew. The handles all describe the same
    // Scope, yet each one is separate and must be closed separately.
    EFI_ACPI_HANDLE child = nullptr;
    ASSERT_EQ(sdt->GetChild(table, &child), EFI_SUCCESS) << "after " << i << " handles";
    held.push_back(child);
  }
  // Closed out of order, each is still known until it is closed, and only once.
  for (std::size_t i = 0; i < kHeld; i += 2) EXPECT_EQ(sdt->Close(held[i]), EFI_SUCCESS);
  for (std::size_t i = 0; i < kHeld; i += 2) ASSERT_EQ(sdt->Close(held[i]), EFI_INVALID_PARAMETER);
  for (std::size_t i = 1; i < kHeld; i += 2) {
    EFI_ACPI_DATA_TYPE type = 0;
    const VOID* data = nullptr;
    UINTN size = 0;
    // Half of the handles have been removed from between the others by now, and the remaining ones
    // must still be recognised.
    ASSERT_EQ(sdt->GetOption(held[i], 0, &type, &data, &size), EFI_SUCCESS);
    ASSERT_EQ(sdt->Close(held[i]), EFI_SUCCESS);
  }
  EXPECT_EQ(sdt->Close(table), EFI_SUCCESS);
}

TEST_F(SdtProtocolTest, ClosingEveryHandleGivesItsMemoryBack) {
  // Counts the allocations not yet freed whose owner is acpi_manager. Each comparison adds 0 or 1.
  auto held = [&] {
    std::size_t n = 0;
    for (const auto& a : platform().memory().Outstanding()) n += a.owner == "acpi_manager";
    return n;
  };
  // One round first: the live-handle list grows once and then stays.
  EFI_ACPI_HANDLE table = OpenSdt(key);
  EXPECT_EQ(sdt->Close(table), EFI_SUCCESS);
  std::size_t baseline = held();
  table = OpenSdt(key);
  EXPECT_EQ(Children(table).size(), 3u);
  EFI_ACPI_HANDLE found = Find(table, "\\_SB.PCI0._STA");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(sdt->Close(found), EFI_SUCCESS);
  // A search that finds nothing hands out no handle, so whatever it opened on the way has to be
  // released by FindPath itself.
  EXPECT_EQ(Find(table, "\\_SB.NONE"), nullptr);
  EXPECT_EQ(sdt->Close(table), EFI_SUCCESS);
  EXPECT_EQ(held(), baseline);
}

TEST_F(SdtProtocolTest, PackageLengthsOfEveryFormThroughTheProtocol) {
  // Devices whose PkgLength takes one, two and three bytes, then a Name.
  Bytes small = Device("SMAL", Bytes(10, 0xA3));
  // 100 + 4 + 1 = 105 does not fit the 63 that one byte can hold, so a second byte is needed and
  // the stored length is 106. Two bytes reach 4095, hence the 5000 bytes for the next device.
  Bytes medium = Device("MEDI", Bytes(100, 0xA3));
  Bytes large = Device("LARG", Bytes(5000, 0xA3));
  Bytes last = Name("LAST", {0x01});
  ASSERT_EQ(small[2], 0x0F);         // one byte: 10 + 4 + 1
  // The top two bits of the first PkgLength byte give the number of bytes that follow it.
  ASSERT_EQ(medium[2] >> 6, 1);      // two bytes
  ASSERT_EQ(large[2] >> 6, 2);       // three bytes
  Bytes scope_bytes = Scope("\\_SB_", Cat({small, medium, large, last}));
  ASSERT_EQ(scope_bytes[1] >> 6, 2);  // the Scope's own PkgLength: three bytes
  UINTN sized = Install(Table("SSDT", scope_bytes));
  const long first = kHeader + 1 + 3 + 5;  // after ScopeOp, its PkgLength and \_SB_
  EFI_ACPI_HANDLE table = OpenSdt(sized);
  EFI_ACPI_HANDLE scope = nullptr;
  ASSERT_EQ(sdt->GetChild(table, &scope), EFI_SUCCESS);
  ASSERT_NE(scope, nullptr);
  std::vector<Seen> children;
  EFI_ACPI_HANDLE child = nullptr;
  // The NoopOps in the devices are grandchildren of the Scope. If a PkgLength were decoded
  // wrongly, the walk would land among them or miss the next device. A failed step ends the test
  // here.
  for (;;) {
    EFI_ACPI_HANDLE previous = child;
    ASSERT_EQ(sdt->GetChild(scope, &child), EFI_SUCCESS);
    if (previous != nullptr) EXPECT_EQ(sdt->Close(previous), EFI_SUCCESS);
    if (child == nullptr) break;
    children.push_back(Describe(child, sized));
  }
  // With sizes of 17, 108 and 5009 bytes, the devices start at 45, 62 and 170, and LAST at 5179.
  const long medium_at = first + static_cast<long>(small.size());
  const long large_at = medium_at + static_cast<long>(medium.size());
  const long last_at = large_at + static_cast<long>(large.size());
  EXPECT_EQ(children, (std::vector<Seen>{{"DeviceOp", first}, {"DeviceOp", medium_at}, {"DeviceOp", large_at},
                                         {"NameOp", last_at}}));
  EFI_ACPI_HANDLE found = nullptr;
  ASSERT_EQ(sdt->FindPath(table, const_cast<char*>("\\_SB.LAST"), &found), EFI_SUCCESS);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(Describe(found, sized).offset, last_at);
  for (EFI_ACPI_HANDLE h : {found, scope, table}) EXPECT_EQ(sdt->Close(h), EFI_SUCCESS);
}

// --- Notifications ------------------------------------------------------------

struct Announcement {
  std::uint32_t signature;
  EFI_ACPI_TABLE_VERSION version;
  UINTN key;
};
// Global because a notification function gets no context argument. It outlives a test, so a test
// clears it before counting.
std::vector<Announcement> gAnnounced;

EFI_STATUS EFIAPI RecordTable(EFI_ACPI_SDT_HEADER* table, EFI_ACPI_TABLE_VERSION version, UINTN key) {
  gAnnounced.push_back({table->Signature, version, key});
  return EFI_SUCCESS;
}
// Exists to have an address of its own that is not registered.
EFI_STATUS EFIAPI OtherRecorder(EFI_ACPI_SDT_HEADER*, EFI_ACPI_TABLE_VERSION, UINTN) { return EFI_SUCCESS; }

TEST_F(SdtProtocolTest, RegisteredFunctionsHearOfEveryInstalledTableWithItsKey) {
  gAnnounced.clear();
  ASSERT_EQ(sdt->RegisterNotify(TRUE, RecordTable), EFI_SUCCESS);
  UINTN first = Install(Table("SSDT", kFlag));
  // A table without AML, and neither DSDT nor SSDT, is announced as well, although OpenSdt would
  // not serve it. The SSDT from SetUp is not counted, because it was installed before the
  // registration.
  UINTN second = Install(Table("OEM1", {}));
  ASSERT_EQ(gAnnounced.size(), 2u);
  EXPECT_EQ(gAnnounced[0].key, first);
  EXPECT_EQ(gAnnounced[0].version, 0xFFFFFFFEu);
  EXPECT_EQ(std::memcmp(&gAnnounced[0].signature, "SSDT", 4), 0);
  EXPECT_EQ(gAnnounced[1].key, second);
  // Registered twice: told twice. Unregistering removes one registration.
  ASSERT_EQ(sdt->RegisterNotify(TRUE, RecordTable), EFI_SUCCESS);
  gAnnounced.clear();
  UINTN third = Install(Table("OEM2", {}));
  // One table, two registrations: both entries are for the same install.
  ASSERT_EQ(gAnnounced.size(), 2u);
  EXPECT_EQ(gAnnounced[1].key, third);
  ASSERT_EQ(sdt->RegisterNotify(FALSE, RecordTable), EFI_SUCCESS);
  gAnnounced.clear();
  Install(Table("OEM3", {}));
  // One registration is left, so the unregistering above removed a single entry and not both.
  EXPECT_EQ(gAnnounced.size(), 1u);
  ASSERT_EQ(sdt->RegisterNotify(FALSE, RecordTable), EFI_SUCCESS);
  gAnnounced.clear();
  Install(Table("OEM4", {}));
  EXPECT_TRUE(gAnnounced.empty());
}

TEST_F(SdtProtocolTest, UnregisteringWhatWasNeverRegisteredIsRefused) {
  EXPECT_EQ(sdt->RegisterNotify(FALSE, OtherRecorder), EFI_INVALID_PARAMETER);
  ASSERT_EQ(sdt->RegisterNotify(TRUE, RecordTable), EFI_SUCCESS);
  // The list now holds a function, but a different one. The successful unregistering at the end
  // shows that the refused calls left it in place.
  EXPECT_EQ(sdt->RegisterNotify(FALSE, OtherRecorder), EFI_INVALID_PARAMETER);
  EXPECT_EQ(sdt->RegisterNotify(TRUE, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(sdt->RegisterNotify(FALSE, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(sdt->RegisterNotify(FALSE, RecordTable), EFI_SUCCESS);
}

TEST_F(SdtProtocolTest, GetAcpiTableHandsOutCopiesInStoreOrder) {
  EFI_ACPI_SDT_HEADER* copy = nullptr;
  EFI_ACPI_TABLE_VERSION version = 0;
  UINTN table_key = 0;
  UINTN index = 0;
  // SetUp installed this table last, so the walk passes the platform's other tables first. Should
  // the table be absent, EFI_NOT_FOUND fails the assertion and ends the loop.
  for (;; ++index) {
    ASSERT_EQ(sdt->GetAcpiTable(index, &copy, &version, &table_key), EFI_SUCCESS);
    bool ours = table_key == key;
    if (ours) {
      EXPECT_NE(reinterpret_cast<UINTN>(copy), key);
      EXPECT_EQ(std::memcmp(copy, Stored(key), LengthOf(key)), 0);
    }
    // The copy belongs to the caller, who frees it from pool memory, including the copies that are
    // of no interest here.
    bs()->FreePool(copy);
    if (ours) break;
  }
  // Our table was the last one, so the next index is the first one past the end.
  EXPECT_EQ(sdt->GetAcpiTable(index + 1, &copy, &version, &table_key), EFI_NOT_FOUND);
  EXPECT_EQ(sdt->GetAcpiTable(0, nullptr, &version, &table_key), EFI_INVALID_PARAMETER);
}

}  // namespace

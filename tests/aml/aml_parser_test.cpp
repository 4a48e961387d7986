// The AML parser on hand-assembled byte sequences: measuring, options,
// children and bounds. Each input sits at the very end of its own heap
// buffer, so a read past the bytes given is caught by AddressSanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>

#include "aml/aml_opcode_names.h"
#include "aml/aml_parser.h"
#include "aml_bytes.h"

using namespace aml;
using namespace aml_bytes;

namespace {

// A copy of the bytes in a buffer of exactly their size.
struct Exact {
  explicit Exact(const Bytes& b) : size(b.size()), data(new std::uint8_t[b.size() ? b.size() : 1]) {
    if (!b.empty()) std::memcpy(data.get(), b.data(), b.size());
  }
  const std::uint8_t* begin() const { return data.get(); }
  const std::uint8_t* end() const { return data.get() + size; }
  std::size_t size;
  std::unique_ptr<std::uint8_t[]> data;
};

AmlObject Open(const Exact& e) {
  AmlObject object{};
  EXPECT_EQ(OpenAmlObject(e.begin(), e.end(), &object), EFI_SUCCESS);
  return object;
}

TEST(AmlOpcodeTable, HoldsEveryRowOnceInEncodingOrder) {
  EXPECT_EQ(kAmlOpcodeRowCount, 143u);
  // Every row is found by its own encoding.
  for (const AmlOpcodeRow& row : AmlOpcodeRows) {
    std::uint8_t encoding[2] = {row.Opcode, row.ExtOpcode};
    EXPECT_EQ(LookupAmlOpcode(encoding, 2), &row) << AmlOpcodeName(&row);
  }
}

TEST(AmlOpcodeTable, LookupMissesBytesWithoutRowAndCutEncodings) {
  const std::uint8_t external[] = {0x15};
  const std::uint8_t ext_unknown[] = {0x5B, 0x03};
  const std::uint8_t ext_alone[] = {0x5B};
  EXPECT_EQ(LookupAmlOpcode(external, 1), nullptr);
  EXPECT_EQ(LookupAmlOpcode(ext_unknown, 2), nullptr);
  EXPECT_EQ(LookupAmlOpcode(ext_alone, 1), nullptr);
  EXPECT_EQ(LookupAmlOpcode(external, 0), nullptr);
  const std::uint8_t device[] = {0x5B, 0x82};
  ASSERT_NE(LookupAmlOpcode(device, 2), nullptr);
  EXPECT_STREQ(AmlOpcodeName(LookupAmlOpcode(device, 2)), "DeviceOp");
}

struct PkgLengthCase {
  Bytes bytes;
  UINTN encoded;  // 0: refused
  UINT32 value;
};

TEST(AmlPkgLength, DecodesEachFormAndRefusesCutEncodings) {
  const PkgLengthCase cases[] = {
      {{0x3F}, 1, 63},
      {{0x00}, 1, 0},
      {{0x4A, 0x01}, 2, 0x1A},
      {{0x80, 0x00, 0x01}, 3, 0x1000},
      {{0xC5, 0x21, 0x43, 0x65}, 4, 0x6543215},
      {{0x4A}, 0, 0},
      {{0x80, 0x00}, 0, 0},
      {{0xC0, 0x00, 0x00}, 0, 0},
  };
  for (const PkgLengthCase& c : cases) {
    Exact e(c.bytes);
    UINT32 value = 0xDEADBEEF;
    EXPECT_EQ(DecodePkgLength(e.begin(), e.size, &value), c.encoded) << testing::PrintToString(c.bytes);
    if (c.encoded != 0) EXPECT_EQ(value, c.value);
  }
}

struct NameCase {
  Bytes bytes;
  EFI_STATUS status;
  UINTN size;
};

TEST(AmlNameString, MeasuresEveryFormAndRefusesBadOnes) {
  const NameCase cases[] = {
      {Str("ABCD"), EFI_SUCCESS, 4},
      {Str("_SB_"), EFI_SUCCESS, 4},
      {Str("A1_9"), EFI_SUCCESS, 4},
      {Str("\\ABCD"), EFI_SUCCESS, 5},
      {Str("^^ABCD"), EFI_SUCCESS, 6},
      {Cat({{0x2E}, Str("_SB_PCI0")}), EFI_SUCCESS, 9},
      {Cat({{0x5C, 0x2E}, Str("_SB_PCI0")}), EFI_SUCCESS, 10},
      {Cat({{0x2F, 0x03}, Str("_SB_PCI0LPCB")}), EFI_SUCCESS, 14},
      {{0x5C, 0x00}, EFI_SUCCESS, 2},
      // Bad characters, leading digit, NullName other than after the root.
      {Str("AB-D"), EFI_INVALID_PARAMETER, 0},
      {Str("1ABC"), EFI_INVALID_PARAMETER, 0},
      {Str("abcd"), EFI_INVALID_PARAMETER, 0},
      {{0x00}, EFI_INVALID_PARAMETER, 0},
      {{0x5E, 0x00}, EFI_INVALID_PARAMETER, 0},
      {{0x2F, 0x00}, EFI_INVALID_PARAMETER, 0},
      // Cut short.
      {Str("ABC"), EFI_INVALID_PARAMETER, 0},
      {Str("\\"), EFI_INVALID_PARAMETER, 0},
      {Str("^^^"), EFI_INVALID_PARAMETER, 0},
      {{0x2F}, EFI_INVALID_PARAMETER, 0},
      {Cat({{0x2F, 0x03}, Str("_SB_PCI0")}), EFI_INVALID_PARAMETER, 0},
      {Cat({{0x2E}, Str("_SB_PCI")}), EFI_INVALID_PARAMETER, 0},
  };
  for (const NameCase& c : cases) {
    Exact e(c.bytes);
    UINTN size = 0;
    EXPECT_EQ(MeasureNameString(e.begin(), e.size, &size), c.status) << testing::PrintToString(c.bytes);
    if (c.status == EFI_SUCCESS) EXPECT_EQ(size, c.size) << testing::PrintToString(c.bytes);
  }
}

TEST(AmlOptions, DeviceOpSizesItsNameAndTermList) {
  // Device (ABCD) with PkgLength 0x0A: 5B 82 0A 'ABCD' and 5 bytes of body.
  Exact e(Cat({{0x5B, 0x82, 0x0A}, Str("ABCD"), {0xA3, 0xA3, 0xA3, 0xA3, 0xA3}}));
  AmlObject device = Open(e);
  EXPECT_EQ(device.Size, 12u);
  EFI_ACPI_DATA_TYPE type = 0;
  const UINT8* data = nullptr;
  UINTN size = 0;
  ASSERT_EQ(ParseAmlOptions(device.Row, device.Start, device.Size, 0, &type, &data, &size), EFI_SUCCESS);
  EXPECT_EQ(type, EFI_ACPI_DATA_TYPE_OPCODE);
  EXPECT_EQ(size, 2u);
  ASSERT_EQ(ParseAmlOptions(device.Row, device.Start, device.Size, 1, &type, &data, &size), EFI_SUCCESS);
  EXPECT_EQ(type, EFI_ACPI_DATA_TYPE_NAME_STRING);
  EXPECT_EQ(data, e.begin() + 3);
  EXPECT_EQ(size, 4u);
  const UINT8* list = nullptr;
  ASSERT_EQ(GetTermListStart(device, &list), EFI_SUCCESS);
  EXPECT_EQ(list, e.begin() + 7);
}

TEST(AmlOptions, NameOpValueIsAChildObject) {
  Exact e(Cat({{0x08}, Str("X___"), {0x0A, 0x05}}));
  AmlObject name = Open(e);
  EXPECT_EQ(name.Size, 7u);
  EFI_ACPI_DATA_TYPE type = 0;
  const UINT8* data = nullptr;
  UINTN size = 0;
  ASSERT_EQ(ParseAmlOptions(name.Row, name.Start, name.Size, 2, &type, &data, &size), EFI_SUCCESS);
  EXPECT_EQ(type, EFI_ACPI_DATA_TYPE_CHILD);
  EXPECT_EQ(data, e.begin() + 5);
  EXPECT_EQ(size, 2u);
}

TEST(AmlOptions, EachArgumentKindReportsItsType) {
  // Processor (CPU0, 1, 0x00000410, 6) {}: Name, Byte, DWord, Byte.
  Exact e(Package({0x5B, 0x83}, Cat({Str("CPU0"), {0x01, 0x10, 0x04, 0x00, 0x00, 0x06}})));
  AmlObject cpu = Open(e);
  const EFI_ACPI_DATA_TYPE want_type[] = {EFI_ACPI_DATA_TYPE_OPCODE, EFI_ACPI_DATA_TYPE_NAME_STRING,
                                          EFI_ACPI_DATA_TYPE_UINT, EFI_ACPI_DATA_TYPE_UINT, EFI_ACPI_DATA_TYPE_UINT};
  const UINTN want_size[] = {2, 4, 1, 4, 1};
  for (UINT32 i = 0; i <= 4; ++i) {
    EFI_ACPI_DATA_TYPE type = 0;
    const UINT8* data = nullptr;
    UINTN size = 0;
    ASSERT_EQ(ParseAmlOptions(cpu.Row, cpu.Start, cpu.Size, i, &type, &data, &size), EFI_SUCCESS) << i;
    EXPECT_EQ(type, want_type[i]) << i;
    EXPECT_EQ(size, want_size[i]) << i;
  }
  // A string constant: characters and the terminating 0.
  Exact s(Cat({{0x0D}, Str("Hi"), {0x00}}));
  AmlObject string = Open(s);
  EXPECT_EQ(string.Size, 4u);
  EFI_ACPI_DATA_TYPE type = 0;
  const UINT8* data = nullptr;
  UINTN size = 0;
  ASSERT_EQ(ParseAmlOptions(string.Row, string.Start, string.Size, 1, &type, &data, &size), EFI_SUCCESS);
  EXPECT_EQ(type, EFI_ACPI_DATA_TYPE_STRING);
  EXPECT_EQ(size, 3u);
}

TEST(AmlOptions, NameAsTermObjectIsANameStringNotAChild) {
  // Store (5, ABCD)
  Exact e(Cat({{0x70, 0x0A, 0x05}, Str("ABCD")}));
  AmlObject store = Open(e);
  EXPECT_EQ(store.Size, 7u);
  EFI_ACPI_DATA_TYPE type = 0;
  const UINT8* data = nullptr;
  UINTN size = 0;
  ASSERT_EQ(ParseAmlOptions(store.Row, store.Start, store.Size, 2, &type, &data, &size), EFI_SUCCESS);
  EXPECT_EQ(type, EFI_ACPI_DATA_TYPE_NAME_STRING);
  EXPECT_EQ(size, 4u);
  // Its only child is the byte constant.
  const UINT8* child = nullptr;
  ASSERT_EQ(FindNextChild(store, nullptr, &child), EFI_SUCCESS);
  EXPECT_EQ(child, e.begin() + 1);
  AmlObject first{child, 2, LookupAmlOpcode(child, 2)};
  ASSERT_EQ(FindNextChild(store, &first, &child), EFI_SUCCESS);
  EXPECT_EQ(child, nullptr);
}

// The most options a row has, names and objects mixed: each option where
// the one before it ends, its type from its kind and what it holds, and the
// children only the embedded objects, in order.
TEST(AmlOptions, SixOptionsWithNamesAmongTheObjects) {
  // Match (PKG_, MTR, 5, MEQ, VAL_, Zero)
  Exact e(Cat({{0x89}, Str("PKG_"), {0x00, 0x0A, 0x05, 0x01}, Str("VAL_"), {0x00}}));
  AmlObject match = Open(e);
  EXPECT_EQ(match.Size, 14u);
  const struct {
    EFI_ACPI_DATA_TYPE type;
    UINTN at;
    UINTN size;
  } want[] = {{EFI_ACPI_DATA_TYPE_OPCODE, 0, 1},      {EFI_ACPI_DATA_TYPE_NAME_STRING, 1, 4},
              {EFI_ACPI_DATA_TYPE_UINT, 5, 1},        {EFI_ACPI_DATA_TYPE_CHILD, 6, 2},
              {EFI_ACPI_DATA_TYPE_UINT, 8, 1},        {EFI_ACPI_DATA_TYPE_NAME_STRING, 9, 4},
              {EFI_ACPI_DATA_TYPE_CHILD, 13, 1}};
  for (UINT32 i = 0; i < std::size(want); ++i) {
    EFI_ACPI_DATA_TYPE type = 0;
    const UINT8* data = nullptr;
    UINTN size = 0;
    ASSERT_EQ(ParseAmlOptions(match.Row, match.Start, match.Size, i, &type, &data, &size), EFI_SUCCESS) << i;
    EXPECT_EQ(type, want[i].type) << i;
    EXPECT_EQ(data, e.begin() + want[i].at) << i;
    EXPECT_EQ(size, want[i].size) << i;
  }
  const UINT8* child = nullptr;
  ASSERT_EQ(FindNextChild(match, nullptr, &child), EFI_SUCCESS);
  EXPECT_EQ(child, e.begin() + 6);
  AmlObject first{child, 2, LookupAmlOpcode(child, 2)};
  ASSERT_EQ(FindNextChild(match, &first, &child), EFI_SUCCESS);
  EXPECT_EQ(child, e.begin() + 13);
  AmlObject last{child, 1, LookupAmlOpcode(child, 1)};
  ASSERT_EQ(FindNextChild(match, &last, &child), EFI_SUCCESS);
  EXPECT_EQ(child, nullptr);
  // Cut after its third option: the child before the cut is still given,
  // the question after it is refused.
  AmlObject cut{match.Start, 8, match.Row};
  ASSERT_EQ(FindNextChild(cut, nullptr, &child), EFI_SUCCESS);
  EXPECT_EQ(child, e.begin() + 6);
  EXPECT_EQ(FindNextChild(cut, &first, &child), EFI_INVALID_PARAMETER);
}

struct MalformedCase {
  const char* what;
  Bytes bytes;
};

TEST(AmlOptions, MalformedObjectsDoNotOpen) {
  const MalformedCase cases[] = {
      {"PkgLength past the end", {0x10, 0x09, 'A', 'B', 'C', 'D'}},
      {"PkgLength cut short", {0x10, 0x80, 0x01}},
      {"PkgLength smaller than its own bytes", {0x10, 0x40, 0x00}},
      {"package too small for its name", {0x10, 0x03, 'A', 'B', 'C', 'D'}},
      {"name missing its value", {0x08, 'A', 'B', 'C', 'D'}},
      {"value of an unknown opcode", {0x08, 'A', 'B', 'C', 'D', 0x15}},
      {"bad name character", {0x08, 'A', 'B', '-', 'D', 0x00}},
      {"word cut short", {0x0B, 0x01}},
      {"qword cut short", {0x0E, 1, 2, 3, 4, 5, 6, 7}},
      {"string without its 0", {0x0D, 'H', 'i'}},
      {"method without flags", {0x14, 0x05, 'A', 'B', 'C', 'D'}},
      {"add missing its target", {0x72, 0x01, 0x01}},
      {"extended prefix alone", {0x5B}},
      {"a name is not an object", {'A', 'B', 'C', 'D'}},
      {"no row", {0x15, 'A', 'B', 'C', 'D', 0x00, 0x00}},
  };
  for (const MalformedCase& c : cases) {
    Exact e(c.bytes);
    AmlObject object{};
    EXPECT_EQ(OpenAmlObject(e.begin(), e.end(), &object), EFI_INVALID_PARAMETER) << c.what;
  }
}

TEST(AmlOptions, AskingPastTheLastOptionIsRefused) {
  Exact e(Cat({{0x08}, Str("X___"), {0x01}}));
  AmlObject name = Open(e);
  EFI_ACPI_DATA_TYPE type = 0;
  const UINT8* data = nullptr;
  UINTN size = 0;
  EXPECT_EQ(ParseAmlOptions(name.Row, name.Start, name.Size, 3, &type, &data, &size), EFI_INVALID_PARAMETER);
  // A name row answers only the whole-size question.
  Exact n(Str("ABCD"));
  const AmlOpcodeRow* lead = LookupAmlOpcode(n.begin(), n.size);
  EXPECT_EQ(ParseAmlOptions(lead, n.begin(), n.size, 0, &type, &data, &size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ParseAmlOptions(lead, n.begin(), n.size, kAmlWholeObject, nullptr, nullptr, &size), EFI_SUCCESS);
  EXPECT_EQ(size, 4u);
}

// Not (Not (... (Zero) ...)): each level embeds the next as an option.
Bytes NestedNots(int depth) {
  Bytes b(static_cast<std::size_t>(depth), 0x80);
  b.push_back(0x00);
  b.insert(b.end(), static_cast<std::size_t>(depth), 0x00);
  return b;
}

TEST(AmlOptions, NestingIsBoundedWhateverTheInput) {
  Exact shallow(NestedNots(100));
  AmlObject object{};
  ASSERT_EQ(OpenAmlObject(shallow.begin(), shallow.end(), &object), EFI_SUCCESS);
  EXPECT_EQ(object.Size, shallow.size);
  Exact deep(NestedNots(100000));
  EXPECT_EQ(OpenAmlObject(deep.begin(), deep.end(), &object), EFI_INVALID_PARAMETER);
}

// A walk that keeps the extents its layouts measured gives the answers of
// one that measures everything afresh, and the nesting cap still counts
// from where each object is opened: a nest measured from inside (where it
// fits) is refused when opened from one level further out.
TEST(AmlExtents, KeptExtentsGiveFreshAnswersAndKeepTheNestingCap) {
  Exact nest(NestedNots(static_cast<int>(kAmlMaxNesting) + 1));
  AmlExtentCache extents;
  ResetAmlExtentCache(&extents);
  AmlObject object{};
  AmlObjectLayout layout;
  AmlObjectLayout fresh;
  // From one level in, the nest is exactly as deep as the cap allows.
  for (std::size_t level = 1; level <= kAmlMaxNesting; ++level) {
    ASSERT_EQ(OpenAmlObjectLaidOut(nest.begin() + level, nest.end(), &object, &layout, &extents), EFI_SUCCESS)
        << level;
    UINTN size = 0;
    ASSERT_EQ(LayOutAmlObject(object.Row, object.Start, object.Size, &fresh, &size), EFI_SUCCESS) << level;
    EXPECT_EQ(size, object.Size) << level;
    ASSERT_EQ(layout.ValidOptions, fresh.ValidOptions) << level;
    EXPECT_EQ(layout.Marks, fresh.Marks) << level;
    for (UINT32 i = 0; i <= fresh.ValidOptions; ++i) {
      EXPECT_EQ(layout.OptionAt[i], fresh.OptionAt[i]) << level << " option " << i + 1;
    }
  }
  // Every level inside is kept by now; the outermost still goes over the cap.
  EXPECT_EQ(OpenAmlObjectLaidOut(nest.begin(), nest.end(), &object, &layout, &extents), EFI_INVALID_PARAMETER);
  EXPECT_EQ(OpenAmlObject(nest.begin(), nest.end(), &object), EFI_INVALID_PARAMETER);
  // A bound that cuts into kept extents is not answered from them.
  EXPECT_EQ(OpenAmlObjectLaidOut(nest.begin() + 1, nest.begin() + nest.size / 2, &object, &layout, &extents),
            EFI_INVALID_PARAMETER);
}

TEST(AmlChildren, OptionsFirstThenTheTermListWithNamesSkipped) {
  // If (LEqual (Local0, One)) { FOO_  Noop  \_SB_.BAR_  Return (Zero) }
  Bytes predicate = {0x93, 0x60, 0x01};
  Bytes body = Cat({Str("FOO_"), {0xA3}, Str("\\"), {0x2E}, Str("_SB_BAR_"), {0xA4, 0x00}});
  Exact e(If(predicate, body));
  AmlObject if_op = Open(e);
  std::vector<std::string> names;
  std::vector<const UINT8*> starts;
  const UINT8* child = nullptr;
  AmlObject previous{};
  bool has_previous = false;
  for (int guard = 0; guard < 10; ++guard) {
    ASSERT_EQ(FindNextChild(if_op, has_previous ? &previous : nullptr, &child), EFI_SUCCESS);
    if (child == nullptr) break;
    ASSERT_EQ(OpenAmlObject(child, if_op.Start + if_op.Size, &previous), EFI_SUCCESS);
    has_previous = true;
    names.push_back(AmlOpcodeName(previous.Row));
    starts.push_back(child);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"LEqualOp", "NoopOp", "ReturnOp"}));
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[0], e.begin() + 2);
}

TEST(AmlChildren, PreviousChildOutsideTheParentIsRefused) {
  Exact e(Scope("ABCD", {0xA3, 0xA3}));
  Exact other(Bytes{0xA3});
  AmlObject scope = Open(e);
  AmlObject foreign{other.begin(), 1, LookupAmlOpcode(other.begin(), 1)};
  const UINT8* child = nullptr;
  EXPECT_EQ(FindNextChild(scope, &foreign, &child), EFI_INVALID_PARAMETER);
  AmlObject overlong{e.begin() + 6, 10, LookupAmlOpcode(e.begin() + 6, 1)};
  EXPECT_EQ(FindNextChild(scope, &overlong, &child), EFI_INVALID_PARAMETER);
}

TEST(AmlChildren, FindNextAmlObjectSkipsNamesAndStopsOnBadBytes) {
  Exact e(Cat({Str("ABCD"), {0x5C, 0x2E}, Str("_SB_PCI0"), {0x01}}));
  const UINT8* next = nullptr;
  ASSERT_EQ(FindNextAmlObject(e.begin(), e.size, e.begin(), &next), EFI_SUCCESS);
  EXPECT_EQ(next, e.begin() + 14);
  ASSERT_EQ(FindNextAmlObject(e.begin(), e.size, e.end(), &next), EFI_SUCCESS);
  EXPECT_EQ(next, nullptr);
  Exact bad(Cat({Str("ABCD"), {0x15}}));
  EXPECT_EQ(FindNextAmlObject(bad.begin(), bad.size, bad.begin(), &next), EFI_INVALID_PARAMETER);
  Exact cut(Str("ABCDEF"));
  EXPECT_EQ(FindNextAmlObject(cut.begin(), cut.size, cut.begin(), &next), EFI_INVALID_PARAMETER);
}

}  // namespace

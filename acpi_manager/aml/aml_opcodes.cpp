/*
 * Builds, at compile time, the AML opcode table and the index that finds a row from an object's
 * first one or two bytes. Row turns a short description of an opcode into a table row and derives
 * two attribute bits from its option kinds. BuildRowIndex then walks the finished rows and records
 * their positions, which LookupAmlOpcode in the header reads. Assertions between these steps stop
 * the build when rows are out of order, missing or outside the index.
 */
#include "aml_opcodes.h"

namespace aml {
namespace {

// These four are OR-ed into the third argument of Row. P also keeps a row from being FixedSize,
// since such an object's extent comes from its PkgLength.
constexpr UINT8 P = PkgLengthFollows;
constexpr UINT8 L = HasTermList;
constexpr UINT8 D = DefinesName;
// Rows with N list no options; without this bit Row would take the empty list for a FixedSize
// object.
constexpr UINT8 N = NameLead;

constexpr AmlArgKind Obj = ArgTermObject;
constexpr AmlArgKind Name = ArgNameString;
constexpr AmlArgKind Byte = ArgByte;
constexpr AmlArgKind Word = ArgWord;
constexpr AmlArgKind DWord = ArgDWord;
constexpr AmlArgKind QWord = ArgQWord;
constexpr AmlArgKind String = ArgAsciiString;

// Counts the kinds into ArgCount and adds the derived bits to the given ones. Row(0x08, 0, D,
// Name, Obj) gives ArgCount 2, ArgKinds 6, 8 and then zeros, and Attributes 0x08 | 0x10 = 0x18.
template <typename... Kinds>
constexpr AmlOpcodeRow Row(UINT8 Opcode, UINT8 Ext, UINT8 Attributes, Kinds... ArgKindList) {
  static_assert(sizeof...(Kinds) <= kAmlMaxArgs);
  // An empty kind list gives false here and true on the next line, so an opcode without options,
  // such as 0x00, becomes FixedSize with no option bytes.
  const bool embeds = ((ArgKindList == ArgTermObject) || ... || false);
  const bool integers = ((ArgKindList >= ArgByte && ArgKindList <= ArgQWord) && ... && true);
  // AmlFixedSizeOptionBytes indexes its size table by kind minus ArgByte, so a FixedSize row must
  // hold integer kinds alone: a name string would give 6 - 2 = 4, past the four sizes.
  const bool fixed = integers && (Attributes & (PkgLengthFollows | NameLead)) == 0;
  return AmlOpcodeRow{Opcode, Ext, sizeof...(Kinds), {static_cast<UINT8>(ArgKindList)...},
                      static_cast<UINT8>(Attributes | (embeds ? EmbedsObjects : 0) | (fixed ? FixedSize : 0))};
}

// Distinct from the character 'X', which has a NameLead row of its own in the table.
constexpr UINT8 X = AML_EXT_OP_PREFIX;

}  // namespace

// Rows in ascending order of (Opcode, ExtOpcode).
constexpr AmlOpcodeRow AmlOpcodeRows[kAmlOpcodeRowCount] = {
    Row(0x00, 0, 0),
    Row(0x01, 0, 0),
    Row(0x06, 0, D, Name, Name),
    Row(0x08, 0, D, Name, Obj),
    Row(0x0A, 0, 0, Byte),
    Row(0x0B, 0, 0, Word),
    Row(0x0C, 0, 0, DWord),
    Row(0x0D, 0, 0, String),
    Row(0x0E, 0, 0, QWord),
    Row(0x10, 0, P | L | D, Name),
    Row(0x11, 0, P, Obj),
    Row(0x12, 0, P | L, Byte),
    Row(0x13, 0, P | L, Obj),
    Row(0x14, 0, P | L | D, Name, Byte),
    Row(0x2E, 0, N),
    Row(0x2F, 0, N),
    Row('A', 0, N), Row('B', 0, N), Row('C', 0, N),
    Row('D', 0, N), Row('E', 0, N), Row('F', 0, N),
    Row('G', 0, N), Row('H', 0, N), Row('I', 0, N),
    Row('J', 0, N), Row('K', 0, N), Row('L', 0, N),
    Row('M', 0, N), Row('N', 0, N), Row('O', 0, N),
    Row('P', 0, N), Row('Q', 0, N), Row('R', 0, N),
    Row('S', 0, N), Row('T', 0, N), Row('U', 0, N),
    Row('V', 0, N), Row('W', 0, N), Row('X', 0, N),
    Row('Y', 0, N), Row('Z', 0, N),
    Row(X, 0x01, D, Name, Byte),
    Row(X, 0x02, D, Name),
    Row(X, 0x12, 0, Obj, Obj),
    Row(X, 0x13, 0, Obj, Obj, Obj, Name),
    Row(X, 0x1F, 0, Obj, Obj, Obj, Obj, Obj, Obj),
    Row(X, 0x20, 0, Name, Obj),
    Row(X, 0x21, 0, Obj),
    Row(X, 0x22, 0, Obj),
    Row(X, 0x23, 0, Obj, Word),
    Row(X, 0x24, 0, Obj),
    Row(X, 0x25, 0, Obj, Obj),
    Row(X, 0x26, 0, Obj),
    Row(X, 0x27, 0, Obj),
    Row(X, 0x28, 0, Obj, Obj),
    Row(X, 0x29, 0, Obj, Obj),
    Row(X, 0x2A, 0, Obj),
    Row(X, 0x30, 0),
    Row(X, 0x31, 0),
    Row(X, 0x32, 0, Byte, DWord, Obj),
    Row(X, 0x33, 0),
    Row(X, 0x80, D, Name, Byte, Obj, Obj),
    Row(X, 0x81, P, Name, Byte),
    Row(X, 0x82, P | L | D, Name),
    Row(X, 0x83, P | L | D, Name, Byte, DWord, Byte),
    Row(X, 0x84, P | L | D, Name, Byte, Word),
    Row(X, 0x85, P | L | D, Name),
    Row(X, 0x86, P, Name, Name, Byte),
    Row(X, 0x87, P, Name, Name, Obj, Byte),
    Row(X, 0x88, D, Name, Obj, Obj, Obj),
    Row(0x5C, 0, N),
    Row(0x5E, 0, N),
    Row(0x5F, 0, N),
    Row(0x60, 0, 0), Row(0x61, 0, 0), Row(0x62, 0, 0),
    Row(0x63, 0, 0), Row(0x64, 0, 0), Row(0x65, 0, 0),
    Row(0x66, 0, 0), Row(0x67, 0, 0),
    Row(0x68, 0, 0), Row(0x69, 0, 0), Row(0x6A, 0, 0), Row(0x6B, 0, 0),
    Row(0x6C, 0, 0), Row(0x6D, 0, 0), Row(0x6E, 0, 0),
    Row(0x70, 0, 0, Obj, Obj),
    Row(0x71, 0, 0, Obj),
    Row(0x72, 0, 0, Obj, Obj, Obj),
    Row(0x73, 0, 0, Obj, Obj, Obj),
    Row(0x74, 0, 0, Obj, Obj, Obj),
    Row(0x75, 0, 0, Obj),
    Row(0x76, 0, 0, Obj),
    Row(0x77, 0, 0, Obj, Obj, Obj),
    Row(0x78, 0, 0, Obj, Obj, Obj, Obj),
    Row(0x79, 0, 0, Obj, Obj, Obj),
    Row(0x7A, 0, 0, Obj, Obj, Obj),
    Row(0x7B, 0, 0, Obj, Obj, Obj),
    Row(0x7C, 0, 0, Obj, Obj, Obj),
    Row(0x7D, 0, 0, Obj, Obj, Obj),
    Row(0x7E, 0, 0, Obj, Obj, Obj),
    Row(0x7F, 0, 0, Obj, Obj, Obj),
    Row(0x80, 0, 0, Obj, Obj),
    Row(0x81, 0, 0, Obj, Obj),
    Row(0x82, 0, 0, Obj, Obj),
    Row(0x83, 0, 0, Obj),
    Row(0x84, 0, 0, Obj, Obj, Obj),
    Row(0x85, 0, 0, Obj, Obj, Obj),
    Row(0x86, 0, 0, Obj, Obj),
    Row(0x87, 0, 0, Obj),
    Row(0x88, 0, 0, Obj, Obj, Obj),
    Row(0x89, 0, 0, Obj, Byte, Obj, Byte, Obj, Obj),
    Row(0x8A, 0, 0, Obj, Obj, Name),
    Row(0x8B, 0, 0, Obj, Obj, Name),
    Row(0x8C, 0, 0, Obj, Obj, Name),
    Row(0x8D, 0, 0, Obj, Obj, Name),
    Row(0x8E, 0, 0, Obj),
    Row(0x8F, 0, 0, Obj, Obj, Name),
    Row(0x90, 0, 0, Obj, Obj),
    Row(0x91, 0, 0, Obj, Obj),
    Row(0x92, 0, 0, Obj),
    Row(0x93, 0, 0, Obj, Obj),
    Row(0x94, 0, 0, Obj, Obj),
    Row(0x95, 0, 0, Obj, Obj),
    Row(0x96, 0, 0, Obj, Obj),
    Row(0x97, 0, 0, Obj, Obj),
    Row(0x98, 0, 0, Obj, Obj),
    Row(0x99, 0, 0, Obj, Obj),
    Row(0x9C, 0, 0, Obj, Obj, Obj),
    Row(0x9D, 0, 0, Obj, Obj),
    Row(0x9E, 0, 0, Obj, Obj, Obj),
    Row(0x9F, 0, 0),
    Row(0xA0, 0, P | L, Obj),
    Row(0xA1, 0, P | L),
    Row(0xA2, 0, P | L, Obj),
    Row(0xA3, 0, 0),
    Row(0xA4, 0, 0, Obj),
    Row(0xA5, 0, 0),
    Row(0xCC, 0, 0),
    Row(0xFF, 0, 0),
};

namespace {

constexpr bool RowsAscend() {
  for (UINTN i = 1; i < kAmlOpcodeRowCount; ++i) {
    const AmlOpcodeRow& a = AmlOpcodeRows[i - 1];
    const AmlOpcodeRow& b = AmlOpcodeRows[i];
    // Equal pairs fail too, so no encoding can have two rows. The second byte counts only when the
    // first bytes are equal: 0x5B, 0x88 may be followed by 0x5C, 0.
    if (a.Opcode > b.Opcode || (a.Opcode == b.Opcode && a.ExtOpcode >= b.ExtOpcode)) return false;
  }
  return true;
}
static_assert(RowsAscend(), "opcode rows must stay in ascending encoding order");
// AmlOpcodeRows has a fixed bound, so a missing row would not be a size error but leave a zeroed
// row at the end.
static_assert(AmlOpcodeRows[kAmlOpcodeRowCount - 1].Opcode == 0xFF, "all 143 rows present");

// The two row indexes, built from the rows so that the rows stay the only
// description of the opcode set.
constexpr AmlRowIndex BuildRowIndex() {
  AmlRowIndex index{};
  // Zero is a valid position, that of the 0x00 row, so the slots need the no-row mark before they
  // are filled.
  for (UINT8& slot : index.Primary) slot = kAmlNoRow;
  for (UINT8& slot : index.Extended) slot = kAmlNoRow;
  for (const AmlOpcodeRow& row : AmlOpcodeRows) {
    // A pair is filed by its second byte, a plain opcode by its first. A row with a second byte
    // after any other first byte gets no slot.
    UINT8* slot = row.Opcode == AML_EXT_OP_PREFIX ? &index.Extended[row.ExtOpcode]
                  : row.ExtOpcode == 0            ? &index.Primary[row.Opcode]
                                                  : nullptr;
    // The position is at most 142, so it fits a UINT8 and stays clear of kAmlNoRow. The row 0x5B,
    // 0x82 stores 64 in Extended[0x82].
    if (slot != nullptr && *slot == kAmlNoRow) *slot = static_cast<UINT8>(&row - AmlOpcodeRows);
  }
  return index;
}

constexpr bool ExtendedRowsIndexed() {
  for (const AmlOpcodeRow& row : AmlOpcodeRows) {
    if (row.Opcode == AML_EXT_OP_PREFIX && row.ExtOpcode >= kAmlExtendedIndexSize) return false;
  }
  return true;
}
// Extended has slots 0 to 0x88. A higher second byte is reported here, before the index is built,
// and needs a larger kAmlExtendedIndexSize.
static_assert(ExtendedRowsIndexed(), "every extended opcode must fit in the extended index");

}  // namespace

// A constexpr object has internal linkage by default; the extern declaration in the header is what
// lets LookupAmlOpcode use this one from other sources.
constexpr AmlRowIndex kAmlRowIndex = BuildRowIndex();
static_assert(kAmlRowIndex.Primary[AML_EXT_OP_PREFIX] == kAmlNoRow);
static_assert(kAmlRowIndex.Extended[0x82] != kAmlNoRow && AmlOpcodeRows[kAmlRowIndex.Extended[0x82]].ArgCount == 1);
// The derived attributes: BytePrefix is sized by its row, StoreOp embeds
// objects, NameOp embeds one and is not sized by its row.
namespace {
constexpr UINT8 kStoreOp = 0x70;
// Opcode must have a primary row: kAmlNoRow would index row 255 of 143, which a constant
// expression rejects. The mask drops the bits given by hand, so NameOp's 0x18 reads as 0x10.
constexpr UINT8 DerivedAttributes(UINT8 Opcode) {
  return AmlOpcodeRows[kAmlRowIndex.Primary[Opcode]].Attributes & (FixedSize | EmbedsObjects);
}
}  // namespace
static_assert(DerivedAttributes(AML_BYTE_PREFIX) == FixedSize && DerivedAttributes(AML_ZERO_OP) == FixedSize);
static_assert(DerivedAttributes(kStoreOp) == EmbedsObjects && DerivedAttributes(AML_NAME_OP) == EmbedsObjects);

}  // namespace aml

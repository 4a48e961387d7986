// The AML opcode table: one row per first byte (or 0x5B pair) that the parser
// understands. Everything the parser knows about an opcode is in its row.
#pragma once

#include "aml/aml_encoding.h"
#include "uefi/base.h"
#include "uefi/protocols/acpi_sdt.h"

namespace aml {

// How one fixed option of an opcode is encoded.
enum AmlArgKind : UINT8 {
  ArgNone = 0,
  ArgOpcode = 1,
  ArgByte = 2,
  ArgWord = 3,
  ArgDWord = 4,
  ArgQWord = 5,
  ArgNameString = 6,
  ArgAsciiString = 7,
  ArgTermObject = 8,
};
constexpr UINT32 kAmlArgKindCount = 9;

// Row attributes, one bit each in the row's attribute byte.
constexpr UINT8 PkgLengthFollows = 0x1;  // a PkgLength follows the opcode
constexpr UINT8 NameLead = 0x2;          // the byte starts a NameString
constexpr UINT8 HasTermList = 0x4;       // child objects follow the fixed options
constexpr UINT8 DefinesName = 0x8;       // defines (or, for ScopeOp, opens) a name
// Derived from the kinds when a row is built: an option is an
// ArgTermObject, so the object may embed others.
constexpr UINT8 EmbedsObjects = 0x10;
// Derived too: no PkgLength, not a name, and only fixed-width integer
// options, so the object's size follows from its row alone.
constexpr UINT8 FixedSize = 0x20;

constexpr UINT32 kAmlMaxArgs = 6;

// Bytes of ArgByte, ArgWord, ArgDWord and ArgQWord options.
inline constexpr UINT8 kAmlIntegerKindSizes[] = {sizeof(UINT8), sizeof(UINT16), sizeof(UINT32), sizeof(UINT64)};
static_assert(ArgQWord - ArgByte + 1 == sizeof(kAmlIntegerKindSizes));

// One row, every field in the fewest bytes that hold it: the table is read
// for every object a walk meets, so it stays small in the image and in the
// cache.
struct AmlOpcodeRow {
  UINT8 Opcode;
  UINT8 ExtOpcode;  // second byte when Opcode is 0x5B, else 0
  UINT8 ArgCount;
  UINT8 ArgKinds[kAmlMaxArgs];  // AmlArgKind values; the first ArgCount are used
  UINT8 Attributes;
};
static_assert(sizeof(AmlOpcodeRow) == 10 && alignof(AmlOpcodeRow) == 1);

// The bytes after the opcode of an object whose row is FixedSize (a
// constant, a local or an argument): its integer options.
inline UINTN AmlFixedSizeOptionBytes(const AmlOpcodeRow* Row) {
  UINTN bytes = 0;
  for (UINT32 i = 0; i < Row->ArgCount; ++i) bytes += kAmlIntegerKindSizes[Row->ArgKinds[i] - ArgByte];
  return bytes;
}

constexpr UINTN kAmlOpcodeRowCount = 143;
extern const AmlOpcodeRow AmlOpcodeRows[kAmlOpcodeRowCount];

// EFI_ACPI_DATA_TYPE reported for an option of each kind (NONE for a kind
// out of range).
inline constexpr EFI_ACPI_DATA_TYPE kAmlArgKindDataTypes[kAmlArgKindCount] = {
    EFI_ACPI_DATA_TYPE_NONE,        EFI_ACPI_DATA_TYPE_OPCODE, EFI_ACPI_DATA_TYPE_UINT,
    EFI_ACPI_DATA_TYPE_UINT,        EFI_ACPI_DATA_TYPE_UINT,   EFI_ACPI_DATA_TYPE_UINT,
    EFI_ACPI_DATA_TYPE_NAME_STRING, EFI_ACPI_DATA_TYPE_STRING, EFI_ACPI_DATA_TYPE_CHILD,
};
inline EFI_ACPI_DATA_TYPE AmlArgKindDataType(UINT32 Kind) {
  return Kind < kAmlArgKindCount ? kAmlArgKindDataTypes[Kind] : EFI_ACPI_DATA_TYPE_NONE;
}

// Where each encoding's row sits in AmlOpcodeRows, derived from the rows at
// compile time: by first byte, and by second byte after the extended-opcode
// prefix (the extended opcodes end at 0x88). kAmlNoRow: no row.
constexpr UINTN kAmlPrimaryIndexSize = 256;
constexpr UINTN kAmlExtendedIndexSize = 0x89;
constexpr UINT8 kAmlNoRow = 0xFF;
static_assert(kAmlOpcodeRowCount < kAmlNoRow);
struct AmlRowIndex {
  UINT8 Primary[kAmlPrimaryIndexSize];
  UINT8 Extended[kAmlExtendedIndexSize];
};
extern const AmlRowIndex kAmlRowIndex;

// The row for the object starting at Aml (at most Available bytes may be
// read), or nullptr when no row matches or the encoding is cut short.
inline const AmlOpcodeRow* LookupAmlOpcode(const UINT8* Aml, UINTN Available) {
  if (Aml == nullptr || Available == 0) return nullptr;
  UINT8 slot = kAmlRowIndex.Primary[Aml[0]];
  if (Aml[0] == AML_EXT_OP_PREFIX) {
    if (Available < kAmlExtendedOpcodeSize || Aml[1] >= kAmlExtendedIndexSize) return nullptr;
    slot = kAmlRowIndex.Extended[Aml[1]];
  }
  return slot == kAmlNoRow ? nullptr : &AmlOpcodeRows[slot];
}

}  // namespace aml

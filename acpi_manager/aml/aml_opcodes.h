// The AML opcode table: one row per first byte (or 0x5B pair) that the parser
// understands. Everything the parser knows about an opcode is in its row.
#pragma once

#include "aml/aml_encoding.h"
#include "uefi/base.h"
#include "uefi/protocols/acpi_sdt.h"

namespace aml {

// How one fixed option of an opcode is encoded.
enum AmlArgKind : UINT32 {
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

// Row attributes.
constexpr UINT32 PkgLengthFollows = 0x1;  // a PkgLength follows the opcode
constexpr UINT32 NameLead = 0x2;          // the byte starts a NameString
constexpr UINT32 HasTermList = 0x4;       // child objects follow the fixed options
constexpr UINT32 DefinesName = 0x10000;   // defines (or, for ScopeOp, opens) a name

constexpr UINT32 kAmlMaxArgs = 6;

struct AmlOpcodeRow {
  UINT8 Opcode;
  UINT8 ExtOpcode;  // second byte when Opcode is 0x5B, else 0
  UINT32 ArgCount;
  UINT32 ArgKinds[kAmlMaxArgs];
  UINT32 Attributes;
};

constexpr UINTN kAmlOpcodeRowCount = 143;
extern const AmlOpcodeRow AmlOpcodeRows[kAmlOpcodeRowCount];

// EFI_ACPI_DATA_TYPE reported for an option of each kind.
EFI_ACPI_DATA_TYPE AmlArgKindDataType(UINT32 Kind);

// The row for the object starting at Aml (at most Available bytes may be
// read), or nullptr when no row matches or the encoding is cut short.
const AmlOpcodeRow* LookupAmlOpcode(const UINT8* Aml, UINTN Available);

}  // namespace aml

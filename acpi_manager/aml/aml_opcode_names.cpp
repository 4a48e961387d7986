// The ACPI names of the opcode rows, for the tool and the tests that print
// what the parser sees. Not part of any driver image: the drivers never name
// an opcode.
#include "aml/aml_opcode_names.h"

#include "aml/aml_encoding.h"

namespace aml {
namespace {

// Carrying the encoding beside the name lets AmlOpcodeName check an entry it reached by position
// and search for one when the position is of no use.
struct OpcodeNameEntry {
  UINT8 Opcode;
  // Second byte of a 0x5B pair, 0 for a one-byte opcode: the same convention as in AmlOpcodeRow,
  // so the two compare field by field.
  UINT8 ExtOpcode;
  // Points to a string literal, so it lives as long as the image and a caller of AmlOpcodeName
  // must not free it.
  const CHAR8* Name;
};

// Entry i must describe AmlOpcodeRows[i], so a new opcode goes at the same position in both tables
// and kAmlOpcodeRowCount grows with them. Names are not unique: the 26 letters and 0x5F all read
// LeadNameChar, so a name does not lead back to one row.
constexpr OpcodeNameEntry kOpcodeNames[] = {
    {0x00, 0, "ZeroOp"},
    {0x01, 0, "OneOp"},
    {0x06, 0, "AliasOp"},
    {0x08, 0, "NameOp"},
    {0x0A, 0, "BytePrefix"},
    {0x0B, 0, "WordPrefix"},
    {0x0C, 0, "DWordPrefix"},
    {0x0D, 0, "StringPrefix"},
    {0x0E, 0, "QWordPrefix"},
    {0x10, 0, "ScopeOp"},
    {0x11, 0, "BufferOp"},
    {0x12, 0, "PackageOp"},
    {0x13, 0, "VarPackageOp"},
    {0x14, 0, "MethodOp"},
    {0x2E, 0, "DualNamePrefix"},
    {0x2F, 0, "MultiNamePrefix"},
    {'A', 0, "LeadNameChar"},
    {'B', 0, "LeadNameChar"},
    {'C', 0, "LeadNameChar"},
    {'D', 0, "LeadNameChar"},
    {'E', 0, "LeadNameChar"},
    {'F', 0, "LeadNameChar"},
    {'G', 0, "LeadNameChar"},
    {'H', 0, "LeadNameChar"},
    {'I', 0, "LeadNameChar"},
    {'J', 0, "LeadNameChar"},
    {'K', 0, "LeadNameChar"},
    {'L', 0, "LeadNameChar"},
    {'M', 0, "LeadNameChar"},
    {'N', 0, "LeadNameChar"},
    {'O', 0, "LeadNameChar"},
    {'P', 0, "LeadNameChar"},
    {'Q', 0, "LeadNameChar"},
    {'R', 0, "LeadNameChar"},
    {'S', 0, "LeadNameChar"},
    {'T', 0, "LeadNameChar"},
    {'U', 0, "LeadNameChar"},
    {'V', 0, "LeadNameChar"},
    {'W', 0, "LeadNameChar"},
    {'X', 0, "LeadNameChar"},
    {'Y', 0, "LeadNameChar"},
    {'Z', 0, "LeadNameChar"},
    {AML_EXT_OP_PREFIX, 0x01, "MutexOp"},
    {AML_EXT_OP_PREFIX, 0x02, "EventOp"},
    {AML_EXT_OP_PREFIX, 0x12, "CondRefOfOp"},
    {AML_EXT_OP_PREFIX, 0x13, "CreateFieldOp"},
    {AML_EXT_OP_PREFIX, 0x1F, "LoadTableOp"},
    {AML_EXT_OP_PREFIX, 0x20, "LoadOp"},
    {AML_EXT_OP_PREFIX, 0x21, "StallOp"},
    {AML_EXT_OP_PREFIX, 0x22, "SleepOp"},
    {AML_EXT_OP_PREFIX, 0x23, "AcquireOp"},
    {AML_EXT_OP_PREFIX, 0x24, "SignalOp"},
    {AML_EXT_OP_PREFIX, 0x25, "WaitOp"},
    {AML_EXT_OP_PREFIX, 0x26, "ResetOp"},
    {AML_EXT_OP_PREFIX, 0x27, "ReleaseOp"},
    {AML_EXT_OP_PREFIX, 0x28, "FromBCDOp"},
    {AML_EXT_OP_PREFIX, 0x29, "ToBCDOp"},
    {AML_EXT_OP_PREFIX, 0x2A, "UnloadOp"},
    {AML_EXT_OP_PREFIX, 0x30, "RevisionOp"},
    {AML_EXT_OP_PREFIX, 0x31, "DebugOp"},
    {AML_EXT_OP_PREFIX, 0x32, "FatalOp"},
    {AML_EXT_OP_PREFIX, 0x33, "TimerOp"},
    {AML_EXT_OP_PREFIX, 0x80, "OpRegionOp"},
    {AML_EXT_OP_PREFIX, 0x81, "FieldOp"},
    {AML_EXT_OP_PREFIX, 0x82, "DeviceOp"},
    {AML_EXT_OP_PREFIX, 0x83, "ProcessorOp"},
    {AML_EXT_OP_PREFIX, 0x84, "PowerResOp"},
    {AML_EXT_OP_PREFIX, 0x85, "ThermalZoneOp"},
    {AML_EXT_OP_PREFIX, 0x86, "IndexFieldOp"},
    {AML_EXT_OP_PREFIX, 0x87, "BankFieldOp"},
    {AML_EXT_OP_PREFIX, 0x88, "DataRegionOp"},
    {0x5C, 0, "RootChar"},
    {0x5E, 0, "ParentPrefixChar"},
    {0x5F, 0, "LeadNameChar"},
    {0x60, 0, "Local0Op"},
    {0x61, 0, "Local1Op"},
    {0x62, 0, "Local2Op"},
    {0x63, 0, "Local3Op"},
    {0x64, 0, "Local4Op"},
    {0x65, 0, "Local5Op"},
    {0x66, 0, "Local6Op"},
    {0x67, 0, "Local7Op"},
    {0x68, 0, "Arg0Op"},
    {0x69, 0, "Arg1Op"},
    {0x6A, 0, "Arg2Op"},
    {0x6B, 0, "Arg3Op"},
    {0x6C, 0, "Arg4Op"},
    {0x6D, 0, "Arg5Op"},
    {0x6E, 0, "Arg6Op"},
    {0x70, 0, "StoreOp"},
    {0x71, 0, "RefOfOp"},
    {0x72, 0, "AddOp"},
    {0x73, 0, "ConcatOp"},
    {0x74, 0, "SubtractOp"},
    {0x75, 0, "IncrementOp"},
    {0x76, 0, "DecrementOp"},
    {0x77, 0, "MultiplyOp"},
    {0x78, 0, "DivideOp"},
    {0x79, 0, "ShiftLeftOp"},
    {0x7A, 0, "ShiftRightOp"},
    {0x7B, 0, "AndOp"},
    {0x7C, 0, "NandOp"},
    {0x7D, 0, "OrOp"},
    {0x7E, 0, "NorOp"},
    {0x7F, 0, "XorOp"},
    {0x80, 0, "NotOp"},
    {0x81, 0, "FindSetLeftBitOp"},
    {0x82, 0, "FindSetRightBitOp"},
    {0x83, 0, "DerefOfOp"},
    {0x84, 0, "ConcatResOp"},
    {0x85, 0, "ModOp"},
    {0x86, 0, "NotifyOp"},
    {0x87, 0, "SizeOfOp"},
    {0x88, 0, "IndexOp"},
    {0x89, 0, "MatchOp"},
    {0x8A, 0, "CreateDWordFieldOp"},
    {0x8B, 0, "CreateWordFieldOp"},
    {0x8C, 0, "CreateByteFieldOp"},
    {0x8D, 0, "CreateBitFieldOp"},
    {0x8E, 0, "ObjectTypeOp"},
    {0x8F, 0, "CreateQWordFieldOp"},
    {0x90, 0, "LandOp"},
    {0x91, 0, "LorOp"},
    {0x92, 0, "LnotOp"},
    {0x93, 0, "LEqualOp"},
    {0x94, 0, "LGreaterOp"},
    {0x95, 0, "LLessOp"},
    {0x96, 0, "ToBufferOp"},
    {0x97, 0, "ToDecimalStringOp"},
    {0x98, 0, "ToHexStringOp"},
    {0x99, 0, "ToIntegerOp"},
    {0x9C, 0, "ToStringOp"},
    {0x9D, 0, "CopyObjectOp"},
    {0x9E, 0, "MidOp"},
    {0x9F, 0, "ContinueOp"},
    {0xA0, 0, "IfOp"},
    {0xA1, 0, "ElseOp"},
    {0xA2, 0, "WhileOp"},
    {0xA3, 0, "NoopOp"},
    {0xA4, 0, "ReturnOp"},
    {0xA5, 0, "BreakOp"},
    {0xCC, 0, "BreakPointOp"},
    {0xFF, 0, "OnesOp"},
};
// The array takes its size from its entries, so a forgotten or surplus one stops the build here.
// Just the number is compared: two entries in swapped places still compile, and the encoding test
// in AmlOpcodeName is what notices them.
static_assert(sizeof(kOpcodeNames) / sizeof(kOpcodeNames[0]) == kAmlOpcodeRowCount);

}  // namespace

// Tries the entry at the row's own position first, then a search by encoding. The result is never
// null, so a caller can print it directly.
const CHAR8* AmlOpcodeName(const AmlOpcodeRow* Row) {
  if (Row == nullptr) return "?";
  // The names are listed in row order: a row of this image's own table is
  // found by its index, any other by its encoding.
  if (Row >= AmlOpcodeRows && Row < AmlOpcodeRows + kAmlOpcodeRowCount) {
    // The count assertion above keeps this index inside kOpcodeNames. For the DeviceOp row the
    // difference is 64, and entry 64 holds 0x5B, 0x82.
    const OpcodeNameEntry& entry = kOpcodeNames[Row - AmlOpcodeRows];
    // On a mismatch control drops to the search below rather than return the name of another
    // opcode.
    if (entry.Opcode == Row->Opcode && entry.ExtOpcode == Row->ExtOpcode) return entry.Name;
  }
  // Both bytes have to match: 0x82 as first byte is FindSetRightBitOp, while 0x82 after 0x5B is
  // DeviceOp.
  for (const OpcodeNameEntry& entry : kOpcodeNames) {
    if (entry.Opcode == Row->Opcode && entry.ExtOpcode == Row->ExtOpcode) return entry.Name;
  }
  // Reached by an encoding that no entry has, such as first byte 0x15 with second byte 0.
  return "?";
}

}  // namespace aml

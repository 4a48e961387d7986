// A table-driven reader of AML byte code. It measures objects, finds their
// options and children, and resolves ACPI paths to the objects that define
// them; it never executes AML, never allocates in the table store and never
// changes AML bytes. Every read is bounded by the bytes the caller says are
// available: nothing outside them is read, whatever they hold.
#pragma once

#include "aml/aml_opcodes.h"
#include "uefi/system_table.h"

namespace aml {

// An AML object: its first byte, its size in bytes and its opcode row.
struct AmlObject {
  const UINT8* Start;
  UINTN Size;
  const AmlOpcodeRow* Row;
};

// ParseAmlOptions' option index that asks for the whole object's size.
constexpr UINT32 kAmlWholeObject = 0xFFFFFFFF;

// Objects embedded in options more deeply than this are refused: the
// parser's recursion (and so its stack use) stays bounded on any input.
constexpr UINT32 kAmlMaxNesting = 128;

// Decodes the PkgLength at Aml into *Value. Returns the number of bytes the
// encoding occupies (1 to 4), or 0 when it does not fit in Available.
UINTN DecodePkgLength(const UINT8* Aml, UINTN Available, UINT32* Value);

// Measures the NameString at Aml: EFI_SUCCESS with its size in *Size, or
// EFI_INVALID_PARAMETER for a bad character, a NullName other than after
// the root, a MultiNamePrefix with no segments, or one cut short.
EFI_STATUS MeasureNameString(const UINT8* Aml, UINTN Available, UINTN* Size);

// Option Index of the object at Aml of this Row: 0 is the opcode, 1 to
// ArgCount the fixed options, kAmlWholeObject the whole size only (Type and
// Data are then not written). All fixed options must be present in the
// object for any answer.
EFI_STATUS ParseAmlOptions(const AmlOpcodeRow* Row, const UINT8* Aml, UINTN Available, UINT32 Index,
                           EFI_ACPI_DATA_TYPE* Type, const UINT8** Data, UINTN* Size);

// One option (1 to ArgCount) of known kind starting at Aml; Type and Data
// are written when both are given.
EFI_STATUS ReadAmlOption(const AmlOpcodeRow* Row, const UINT8* Aml, UINTN Available, UINT32 Index,
                         EFI_ACPI_DATA_TYPE* Type, const UINT8** Data, UINTN* Size);

// Opens the object at Aml, bounded by End: EFI_INVALID_PARAMETER for a byte
// without a row, for a name, or for an object that does not measure.
EFI_STATUS OpenAmlObject(const UINT8* Aml, const UINT8* End, AmlObject* Object);

// Where an object's opcode, fixed options and term list lie, measured in one
// pass so that reading an option or finding the next child never parses
// the options before it again. Offsets count from the object's first byte;
// they and the sizes fit in 32 bits, as every table's Length does (larger
// objects are not laid out).
constexpr UINTN kAmlMaxLaidOutSize = 0xFFFFFFFF;

// AmlObjectLayout::Marks bits.
// The opcode's PkgLength decodes and holds: options can be read. When
// clear, only the opcode itself (option 0) can be read.
constexpr UINT8 kAmlLayoutOptionsReadable = 0x80;
// The term list's start is known (rows with HasTermList, all options valid).
constexpr UINT8 kAmlLayoutTermListValid = 0x40;
// Bit I: option I + 1, an ArgTermObject, is an embedded opcode object (a
// child, EFI_ACPI_DATA_TYPE_CHILD) rather than a NameString.
constexpr UINT8 kAmlLayoutChildOptions = 0x3F;
static_assert(kAmlMaxArgs <= 6, "one child bit per option");

// Options follow one another, so each is known by where it starts and the
// next begins: option I (1 to ValidOptions) spans [OptionAt[I - 1],
// OptionAt[I]), and the term list starts where the last option ends,
// OptionAt[ArgCount]. An option's type follows from the row's kind (and the
// child bit).
struct AmlObjectLayout {
  // 0 when nothing could be laid out.
  UINT8 OpcodeSize;
  // Options 1 to ValidOptions measured; when fewer than ArgCount, option
  // ValidOptions + 1 is malformed or lies past the object's end, and every
  // question about it (or a later one, or the term list) is refused.
  UINT8 ValidOptions;
  UINT8 Marks;
  // OptionAt[0]: after the opcode and its PkgLength; OptionAt[I]: after
  // option I (set for I up to ValidOptions).
  UINT32 OptionAt[kAmlMaxArgs + 1];
};
static_assert(sizeof(AmlObjectLayout) == 4 + 4 * (kAmlMaxArgs + 1));

// Where option Index (1 to ValidOptions) starts.
inline UINT32 LaidOutOptionStart(const AmlObjectLayout& Layout, UINT32 Index) { return Layout.OptionAt[Index - 1]; }

// Where the term list of a laid-out object of Size bytes starts, as an
// offset into it: false when the layout does not know (or it lies past the
// object's end).
inline bool LaidOutTermListStart(const AmlObjectLayout& Layout, const AmlOpcodeRow* Row, UINTN Size, UINT32* Start) {
  if ((Layout.Marks & kAmlLayoutTermListValid) == 0) return false;
  *Start = Layout.OptionAt[Row->ArgCount];
  return *Start <= Size;
}

// The type option Index (1 to ValidOptions) reports.
inline EFI_ACPI_DATA_TYPE LaidOutOptionType(const AmlObjectLayout& Layout, const AmlOpcodeRow* Row, UINT32 Index) {
  const UINT8 kind = Row->ArgKinds[Index - 1];
  if (kind == ArgTermObject && (Layout.Marks & (1u << (Index - 1))) == 0) return EFI_ACPI_DATA_TYPE_NAME_STRING;
  return AmlArgKindDataType(kind);
}

// Extents and layouts of embedded objects met while objects are laid out,
// kept so that a walk measures each once: laying out a parent measures every
// expression its options embed, and so lays each of them out; laying out one
// of those children later (when it is opened) takes its layout from here
// instead of measuring its options (and all they embed) again, and so does
// measuring it from a parent further out. Only objects that embed others
// are kept; a slot is chosen by the object's address and a later
// measurement takes it over, so a miss costs one measurement, never a wrong
// answer. A kept object is used only when the bytes available hold all of
// it and the nesting cap still holds from where it is asked for. The owner
// resets the cache (ResetAmlExtentCache) before first use and whenever the
// AML bytes it covers may have changed or been freed.
constexpr UINTN kAmlExtentCacheSlots = 128;

struct AmlExtent {
  const UINT8* Start;
  UINT32 Size;
  // Levels of embedded objects below this one (1: it embeds objects that
  // embed none).
  UINT32 Height;
  AmlObjectLayout Layout;
};

struct AmlExtentCache {
  AmlExtent Slots[kAmlExtentCacheSlots];
};

void ResetAmlExtentCache(AmlExtentCache* Cache);

// Lays out the object at Aml of this Row within Available bytes: what
// ParseAmlOptions would answer for every index, in one pass. EFI_SUCCESS
// with the whole size in *Size, or EFI_INVALID_PARAMETER when the whole
// size does not measure (the layout is filled as far as it goes either way).
// Cache (optional) holds and receives the layouts of embedded objects (and
// may hold the object's own).
EFI_STATUS LayOutAmlObject(const AmlOpcodeRow* Row, const UINT8* Aml, UINTN Available, AmlObjectLayout* Layout,
                           UINTN* Size, AmlExtentCache* Cache = nullptr);

// Option Index (0 to ArgCount) of a laid-out object, as ParseAmlOptions
// answers it.
EFI_STATUS ReadLaidOutOption(const AmlObject& Object, const AmlObjectLayout& Layout, UINT32 Index,
                             EFI_ACPI_DATA_TYPE* Type, const UINT8** Data, UINTN* Size);

// OpenAmlObject that also lays the object out.
EFI_STATUS OpenAmlObjectLaidOut(const UINT8* Aml, const UINT8* End, AmlObject* Object, AmlObjectLayout* Layout,
                                AmlExtentCache* Cache = nullptr);

// FindNextChild of a laid-out parent.
EFI_STATUS FindNextLaidOutChild(const AmlObject& Parent, const AmlObjectLayout& Layout, const AmlObject* Previous,
                                const UINT8** Next);

// FindNextLaidOutChild, and the child found opened (bounded by Parent's end)
// and laid out as OpenAmlObjectLaidOut does it: Child->Start is nullptr when
// none is left. EFI_INVALID_PARAMETER when the search or the open fails.
EFI_STATUS OpenNextLaidOutChild(const AmlObject& Parent, const AmlObjectLayout& Layout, const AmlObject* Previous,
                                AmlObject* Child, AmlObjectLayout* ChildLayout, AmlExtentCache* Cache = nullptr);

// Where the term list of an object with HasTermList begins.
EFI_STATUS GetTermListStart(const AmlObject& Object, const UINT8** Start);

// The next object in [Container, Container + Size) at or after Position,
// names standing alone skipped; *Next is nullptr when none is left.
EFI_STATUS FindNextAmlObject(const UINT8* Container, UINTN Size, const UINT8* Position, const UINT8** Next);

// The child of Parent after Previous (nullptr: the first child): first the
// options that are embedded opcode objects, then the objects of the term
// list. *Next is nullptr when none is left. Previous must lie inside Parent.
EFI_STATUS FindNextChild(const AmlObject& Parent, const AmlObject* Previous, const UINT8** Next);

// Where a walk stops: the object met next (names standing
// alone stepped over, as FindNextAmlObject steps over them) when it cannot be
// opened. Row is that byte's opcode row, or null for a byte without one (an
// opcode this parser does not read, such as ExternalOp 0x15).
struct AmlStop {
  const UINT8* Position;
  const AmlOpcodeRow* Row;
};

// EFI_SUCCESS with *Stop when the next object in [Position, End) does not
// open (or a name before it does not measure); EFI_NOT_FOUND when it opens or
// nothing is left, so the walk stopped for another reason.
EFI_STATUS LocateAmlStop(const UINT8* Position, const UINT8* End, AmlStop* Stop);

// Longest ASCII path AsciiPathToNameString reads (a root or 255 parent
// prefixes, then 255 segments of 4 characters with their dots).
constexpr UINTN kAmlMaxAsciiPathLength = kAmlMaxNameSegments + kAmlMaxNameSegments * (kAmlNameSegSize + 1);
static_assert(kAmlMaxAsciiPathLength == 255 + 255 * 5);

// The two functions below take the boot services their temporary memory
// comes from (EfiBootServicesData pool, all of it given back before they
// return, but for the NameString handed out).

// Converts an ASCII path (\_SB.PCI0, ^^abc, _sb.pci0.) to an AML NameString
// in new pool of BootServices that the caller frees, or nullptr. *Size (when
// given) receives its size without the terminating 0.
UINT8* AsciiPathToNameString(EFI_BOOT_SERVICES* BootServices, const CHAR8* Path, UINTN* Size);

// The object that NameString names in the names Object defines, or
// Found->Start == nullptr. FromRoot: resolve from the root of those names,
// else from Object's own name. EFI_OUT_OF_RESOURCES when the temporary name
// tree cannot be built (nothing is then reported as found or missing).
EFI_STATUS ResolveAmlPath(EFI_BOOT_SERVICES* BootServices, const AmlObject& Object, const UINT8* NameString,
                          UINTN NameStringSize, AmlObject* Found, BOOLEAN FromRoot);

}  // namespace aml

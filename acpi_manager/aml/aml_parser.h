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

// Decodes the PkgLength at p. Returns the number of bytes the encoding
// occupies (1 to 4), or 0 when it does not fit in `available`.
UINTN DecodePkgLength(const UINT8* p, UINTN available, UINT32* value);

// Measures the NameString at p: EFI_SUCCESS with its size, or
// EFI_INVALID_PARAMETER for a bad character, a NullName other than after
// the root, a MultiNamePrefix with no segments, or one cut short.
EFI_STATUS MeasureNameString(const UINT8* p, UINTN available, UINTN* size);

// Option `index` of the object at p of this row: 0 is the opcode, 1 to
// ArgCount the fixed options, kAmlWholeObject the whole size only (type and
// data are then not written). All fixed options must be present in the
// object for any answer.
EFI_STATUS ParseAmlOptions(const AmlOpcodeRow* row, const UINT8* p, UINTN available, UINT32 index,
                           EFI_ACPI_DATA_TYPE* type, const UINT8** data, UINTN* size);

// One option (1 to ArgCount) of known kind starting at p; type and data are
// written when both are given.
EFI_STATUS ReadAmlOption(const AmlOpcodeRow* row, const UINT8* p, UINTN available, UINT32 index,
                         EFI_ACPI_DATA_TYPE* type, const UINT8** data, UINTN* size);

// Opens the object at p, bounded by end: EFI_INVALID_PARAMETER for a byte
// without a row, for a name, or for an object that does not measure.
EFI_STATUS OpenAmlObject(const UINT8* p, const UINT8* end, AmlObject* object);

// Where the term list of an object with HasTermList begins.
EFI_STATUS GetTermListStart(const AmlObject& object, const UINT8** start);

// The next object in [container, container + size) at or after position,
// names standing alone skipped; *next is nullptr when none is left.
EFI_STATUS FindNextAmlObject(const UINT8* container, UINTN size, const UINT8* position, const UINT8** next);

// The child of parent after previous (nullptr: the first child): first the
// options that are embedded opcode objects, then the objects of the term
// list. *next is nullptr when none is left. previous must lie inside parent.
EFI_STATUS FindNextChild(const AmlObject& parent, const AmlObject* previous, const UINT8** next);

// Where a walk from position stops: the object met next (names standing
// alone stepped over, as FindNextAmlObject steps over them) when it cannot be
// opened. Row is that byte's opcode row, or null for a byte without one (an
// opcode this parser does not read, such as ExternalOp 0x15).
struct AmlStop {
  const UINT8* Position;
  const AmlOpcodeRow* Row;
};

// EFI_SUCCESS with *stop when the next object in [position, end) does not
// open (or a name before it does not measure); EFI_NOT_FOUND when it opens or
// nothing is left, so the walk stopped for another reason.
EFI_STATUS LocateAmlStop(const UINT8* position, const UINT8* end, AmlStop* stop);

// Longest ASCII path AsciiPathToNameString reads (a root or 255 parent
// prefixes, then 255 segments of 4 characters with their dots).
constexpr UINTN kAmlMaxAsciiPathLength = kAmlMaxNameSegments + kAmlMaxNameSegments * (kAmlNameSegSize + 1);
static_assert(kAmlMaxAsciiPathLength == 255 + 255 * 5);

// The two functions below take the boot services their temporary memory
// comes from (EfiBootServicesData pool, all of it given back before they
// return, but for the NameString handed out).

// Converts an ASCII path (\_SB.PCI0, ^^abc, _sb.pci0.) to an AML NameString
// in new pool of BootServices that the caller frees, or nullptr. *size (when
// given) receives its size without the terminating 0.
UINT8* AsciiPathToNameString(EFI_BOOT_SERVICES* BootServices, const CHAR8* path, UINTN* size);

// The object that the NameString names in the names `object` defines, or
// found->Start == nullptr. FromRoot: resolve from the root of those names,
// else from object's own name. EFI_OUT_OF_RESOURCES when the temporary name
// tree cannot be built (nothing is then reported as found or missing).
EFI_STATUS ResolveAmlPath(EFI_BOOT_SERVICES* BootServices, const AmlObject& object, const UINT8* name_string,
                          UINTN name_string_size, AmlObject* found, BOOLEAN from_root);

}  // namespace aml

// The tables the platform always has, created at driver start before the
// ACPI protocols are installed: the FACS pair (ACPI NVS memory), the FADT in
// its ACPI 1.0 form and in its newest form, the board's DSDT, the MADT and
// the FPDT. Each but the FACS is appended to the table store.
#pragma once

#include "acpi/description_header.h"
#include "acpi/oem_defaults.h"
#include "table_store.h"
#include "uefi/protocols/board_acpi_data.h"

// Build setting: when set, only one FACS and only the ACPI 1.0 FADT are
// built, and only the ACPI 1.0 root tree is published. Off in the delivered
// build; a variant image may define ACPI_MANAGER_ACPI10_TABLES_ONLY=1.
#ifndef ACPI_MANAGER_ACPI10_TABLES_ONLY
#define ACPI_MANAGER_ACPI10_TABLES_ONLY 0
#endif

namespace acpi_manager {

inline constexpr BOOLEAN Acpi10TablesOnly = ACPI_MANAGER_ACPI10_TABLES_ONLY ? TRUE : FALSE;

// --- Version levels --------------------------------------------------------
// The table builders take a version level 1..4; store entries carry the
// matching EFI_ACPI_TABLE_VERSION bit.
using AcpiVersionLevel = UINTN;
inline constexpr AcpiVersionLevel kAcpiVersionLevel10 = 1;   // ACPI 1.0b
inline constexpr AcpiVersionLevel kAcpiVersionLevel20 = 2;
inline constexpr AcpiVersionLevel kAcpiVersionLevel30 = 3;
inline constexpr AcpiVersionLevel kAcpiVersionLevelNewest = 4;  // ACPI 4.0 and later forms

// The store mask of a level (0 for a level outside 1..4).
constexpr EFI_ACPI_TABLE_VERSION VersionMaskOfLevel(AcpiVersionLevel Level) {
  switch (Level) {
    case kAcpiVersionLevel10: return EFI_ACPI_TABLE_VERSION_1_0B;
    case kAcpiVersionLevel20: return EFI_ACPI_TABLE_VERSION_2_0;
    case kAcpiVersionLevel30: return EFI_ACPI_TABLE_VERSION_3_0;
    case kAcpiVersionLevelNewest: return EFI_ACPI_TABLE_VERSION_4_0;
    default: return 0;
  }
}

// The level of a store mask that is exactly one of the four bits, else 0.
constexpr AcpiVersionLevel LevelOfVersionMask(EFI_ACPI_TABLE_VERSION Mask) {
  for (AcpiVersionLevel level = kAcpiVersionLevel10; level <= kAcpiVersionLevelNewest; ++level)
    if (VersionMaskOfLevel(level) == Mask) return level;
  return 0;
}

// --- Default header values -----------------------------------------------
// kDefaultOemId, kDefaultOemTableId and kDefaultOemRevision come from
// acpi/oem_defaults.h; the OEM table ID is also the value given to the
// platform's PCD token kPcdTokenPlatformName.
inline constexpr AcpiSignature kCreatorIdZeb("ZEB ");
inline constexpr AcpiSignature kCreatorIdMsft("MSFT");
inline constexpr UINT32 kDefaultCreatorRevision = 0x00010013;
inline constexpr UINTN kPcdTokenPlatformName = 0x178;

// --- Interfaces ------------------------------------------------------------

// Driver start: builds the FACS pair and appends FADT (1.0), FADT (newest),
// DSDT, MADT and FPDT to the store, in that order, and links the FADTs.
// EFI_OUT_OF_RESOURCES when memory for the FACS, a FADT, the MADT or their
// entries runs out; EFI_ABORTED when there is no board DSDT or the FADTs
// cannot be linked. A missing FPDT does not fail the start.
EFI_STATUS BuildBuiltInTables();

// Fills the default header fields of a table this driver builds itself
// (Signature: the table structure's kSignature):
// signature, per-signature revision and creator, OEM and creator revisions
// (not for a DSDT), then runs the table hooks; unless a hook took care of
// it, OEM ID "_KEWO_" and OEM table ID "Notebook". Header must be writable
// and at least 36 bytes long.
VOID FillTableHeader(AcpiSignature Signature, EFI_ACPI_DESCRIPTION_HEADER* Header, AcpiVersionLevel Level);

// The same with Revision 1 and no per-signature choices (creator "MSFT" for
// the RSDT, "ZEB " otherwise). Does nothing for a null header.
VOID FillBasicTableHeader(AcpiSignature Signature, EFI_ACPI_DESCRIPTION_HEADER* Header);

// Allocates and fills one FADT (132 bytes for level 1, else 276) and stores
// it in Entry->Table; the caller sets the mask and appends the entry.
EFI_STATUS BuildFadt(AcpiVersionLevel Level, AcpiTableEntry* Entry);

// Copies the board's DSDT into whole pages below 4 GiB (DsdtPageCount of
// them) and fills its OEM ID and OEM table ID; the checksum is the caller's.
EFI_STATUS LoadDsdt(EFI_ACPI_DESCRIPTION_HEADER** Table);

// Finds BOARD_ACPI_DATA_PROTOCOL once and keeps it in gBoardAcpiData.
EFI_STATUS LocateBoardAcpiData();
extern BOARD_ACPI_DATA_PROTOCOL* gBoardAcpiData;

}  // namespace acpi_manager

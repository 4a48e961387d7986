// Publication of the store: one block of ACPI reclaim memory below 4 GiB
// holding RSDP, RSDT, XSDT and copies of the published tables, announced in
// the configuration table under the ACPI 1.0 and 2.0 GUIDs; and the links
// from the stored FADTs to the FACS pair and the stored DSDT copies.
#pragma once

#include "acpi/rsdp.h"
#include "table_store.h"

namespace acpi_manager {

// The current published block (null before the first publication) and its
// size in pages.
extern VOID* RootTableBlock;
extern UINT64 RootTableBlockPages;

// The RSDP of the current publication (at the start of the block), or null.
inline const EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER* PublishedRsdp() {
  return static_cast<const EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER*>(RootTableBlock);
}

// Points the stored FADTs at the FACS pair and the stored DSDT copies and
// recomputes their checksums. Always EFI_SUCCESS.
EFI_STATUS LinkFadtTables();

// Rebuilds the whole root-table block from the store and installs the RSDP
// under EFI_ACPI_20_TABLE_GUID (when an XSDT is built) and
// EFI_ACPI_TABLE_GUID (when an RSDT is built). The previous block stays
// published until its successor is in place. EFI_ABORTED when neither root
// table is requested; EFI_SUCCESS with nothing changed when the store lacks
// what a publication needs; EFI_OUT_OF_RESOURCES or the configuration
// table's status on failure (the previous publication then stays).
EFI_STATUS PublishRootTables(BOOLEAN BuildRsdt, BOOLEAN BuildXsdt);

// The usual publication: the RSDT, and the XSDT unless this image builds
// ACPI 1.0 tables only.
EFI_STATUS PublishDefaultRootTables();

}  // namespace acpi_manager

// Lookups in the system configuration table.
#pragma once

#include "uefi/system_table.h"

namespace support {

// VendorTable of the first configuration-table entry whose VendorGuid is
// Guid, or null.
VOID* FindConfigurationTable(const EFI_SYSTEM_TABLE* SystemTable, const EFI_GUID* Guid);

}  // namespace support

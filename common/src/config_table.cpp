#include "support/config_table.h"

#include "support/compare.h"

namespace support {

VOID* FindConfigurationTable(const EFI_SYSTEM_TABLE* SystemTable, const EFI_GUID* Guid) {
  for (UINTN i = 0; i < SystemTable->NumberOfTableEntries; ++i) {
    const EFI_CONFIGURATION_TABLE& entry = SystemTable->ConfigurationTable[i];
    if (CompareBytes(&entry.VendorGuid, Guid, sizeof(EFI_GUID)) == 0) return entry.VendorTable;
  }
  return nullptr;
}

}  // namespace support

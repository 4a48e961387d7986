#include "support/driver_support.h"

namespace support {

DriverGlobals gDriver;

void CommonDriverStart(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  gDriver.ImageHandle = ImageHandle;
  gDriver.SystemTable = SystemTable;
  gDriver.BootServices = SystemTable->BootServices;
  gDriver.RuntimeServices = SystemTable->RuntimeServices;
  gDriver.HobList = nullptr;
  for (UINTN i = 0; i < SystemTable->NumberOfTableEntries; ++i) {
    if (SystemTable->ConfigurationTable[i].VendorGuid == EFI_HOB_LIST_GUID) {
      gDriver.HobList = SystemTable->ConfigurationTable[i].VendorTable;
      break;
    }
  }
}

}  // namespace support

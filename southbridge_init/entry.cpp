#include "support/driver_support.h"

DXE_DRIVER_ENTRY(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  support::CommonDriverStart(ImageHandle, SystemTable);
  return EFI_SUCCESS;
}

#include "support/driver_support.h"
#include "support/pool.h"

namespace support {

VOID* AllocateBootPool(UINTN Size) {
  VOID* buffer = nullptr;
  EFI_STATUS status = gDriver.BootServices->AllocatePool(EfiBootServicesData, Size, &buffer);
  return EFI_ERROR(status) ? nullptr : buffer;
}

}  // namespace support

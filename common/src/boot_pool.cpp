#include "support/pool.h"

namespace support {

VOID* AllocateBootPool(UINTN Size) {
  VOID* buffer = nullptr;
  EFI_STATUS status = BootServices()->AllocatePool(EfiBootServicesData, Size, &buffer);
  return EFI_ERROR(status) ? nullptr : buffer;
}

}  // namespace support

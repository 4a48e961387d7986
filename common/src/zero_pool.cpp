#include "support/pool.h"

namespace support {

VOID* AllocateZeroBootPool(UINTN Size) {
  VOID* buffer = AllocateBootPool(Size);
  if (buffer != nullptr) BootServices()->SetMem(buffer, Size, 0);
  return buffer;
}

}  // namespace support

#include "support/pool.h"

namespace support {

LowBlock AllocateLowBlock(EFI_MEMORY_TYPE Type, UINTN Size) {
  VOID* block = nullptr;
  if (EFI_ERROR(BootServices()->AllocatePool(Type, Size, &block))) return {nullptr, false};
  if (!LiesAbove4GiB(block)) return {block, false};
  BootServices()->FreePool(block);
  EFI_PHYSICAL_ADDRESS page = kHighest32BitAddress;
  if (EFI_ERROR(BootServices()->AllocatePages(AllocateMaxAddress, Type, 1, &page))) return {nullptr, false};
  return {reinterpret_cast<VOID*>(page), true};
}

VOID FreeLowBlock(const LowBlock& Block) {
  if (Block.Address == nullptr) return;
  if (Block.Page) {
    BootServices()->FreePages(EFI_PHYSICAL_ADDRESS(UINTN(Block.Address)), 1);
  } else {
    BootServices()->FreePool(Block.Address);
  }
}

}  // namespace support

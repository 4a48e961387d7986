// The top of system memory below 4 GiB, read from the memory map.
#include "platform_tables/top_of_memory.h"

#include "support/pool.h"

namespace acpi_manager {
namespace {

using support::BootServices;
using support::FreeBootPool;

constexpr UINT64 kFourGiB = 0x100000000;

// Memory types whose ranges hold RAM: those an operating system is handed
// as usable, ACPI, NVS, persistent or unusable memory. Reserved ranges, PAL
// code and both memory-mapped I/O types are reserved address space to it.
constexpr EFI_MEMORY_TYPE kSystemMemoryTypes[] = {
    EfiLoaderCode,         EfiLoaderData,        EfiBootServicesCode,   EfiBootServicesData,
    EfiRuntimeServicesCode, EfiRuntimeServicesData, EfiConventionalMemory, EfiUnusableMemory,
    EfiACPIReclaimMemory,  EfiACPIMemoryNVS,     EfiPersistentMemory,   EfiUnacceptedMemoryType,
};

bool IsSystemMemory(UINT32 Type) {
  for (EFI_MEMORY_TYPE type : kSystemMemoryTypes)
    if (Type == UINT32(type)) return true;
  return false;
}

// The pool that holds the map may itself split a range: room for a few
// more descriptors than the map had when its size was asked for.
constexpr UINTN kSpareDescriptors = 4;
// The map can grow between asking its size and reading it; give up after
// this many tries.
constexpr UINTN kMapReadAttempts = 4;

// One past the last byte below 4 GiB of a range, or 0 for a range that
// starts at or above 4 GiB.
UINT64 EndBelow4GiB(const EFI_MEMORY_DESCRIPTOR& Range) {
  if (Range.PhysicalStart >= kFourGiB) return 0;
  const UINT64 room = (kFourGiB - Range.PhysicalStart) >> EFI_PAGE_SHIFT;
  if (Range.NumberOfPages >= room) return kFourGiB;
  return Range.PhysicalStart + (Range.NumberOfPages << EFI_PAGE_SHIFT);
}

UINT64 HighestSystemMemoryEnd(const UINT8* Map, UINTN MapSize, UINTN DescriptorSize) {
  UINT64 top = 0;
  for (UINTN offset = 0; DescriptorSize <= MapSize - offset; offset += DescriptorSize) {
    EFI_MEMORY_DESCRIPTOR range;
    __builtin_memcpy(&range, Map + offset, sizeof range);
    if (!IsSystemMemory(range.Type)) continue;
    const UINT64 end = EndBelow4GiB(range);
    if (end > top) top = end;
  }
  return top;
}

}  // namespace

EFI_STATUS FindTopOfLowMemory(UINT64* Top) {
  UINTN mapSize = 0;
  UINTN mapKey = 0;
  UINTN descriptorSize = 0;
  UINT32 descriptorVersion = 0;
  EFI_STATUS status = BootServices()->GetMemoryMap(&mapSize, nullptr, &mapKey, &descriptorSize, &descriptorVersion);
  for (UINTN attempt = 0; attempt < kMapReadAttempts && status == EFI_BUFFER_TOO_SMALL; ++attempt) {
    mapSize += kSpareDescriptors * descriptorSize;
    auto* map = static_cast<UINT8*>(support::AllocateBootPool(mapSize));
    if (map == nullptr) return EFI_OUT_OF_RESOURCES;
    status = BootServices()->GetMemoryMap(&mapSize, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(map), &mapKey,
                                          &descriptorSize, &descriptorVersion);
    if (!EFI_ERROR(status)) {
      const UINT64 top = descriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR)
                             ? 0
                             : HighestSystemMemoryEnd(map, mapSize, descriptorSize);
      FreeBootPool(map);
      if (top == 0) return EFI_NOT_FOUND;
      *Top = top;
      return EFI_SUCCESS;
    }
    FreeBootPool(map);
  }
  return EFI_ERROR(status) ? status : EFI_NOT_FOUND;
}

}  // namespace acpi_manager

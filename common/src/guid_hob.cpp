#include "support/driver_support.h"
#include "support/hob_lookup.h"

namespace support {

VOID* LocateGuidHob(const EFI_GUID* Guid) {
  const auto* hob = static_cast<const UINT8*>(gDriver.HobList);
  if (hob == nullptr) return nullptr;
  for (;;) {
    EFI_HOB_GENERIC_HEADER header;
    __builtin_memcpy(&header, hob, sizeof header);
    if (header.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) return nullptr;
    // A HOB shorter than its own header would never let the walk advance:
    // the list is malformed and holds nothing more to find.
    if (header.HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) return nullptr;
    // The name is compared only when the HOB is long enough to hold it.
    if (header.HobType == EFI_HOB_TYPE_GUID_EXTENSION && header.HobLength >= sizeof(EFI_HOB_GUID_TYPE)) {
      EFI_GUID name;
      __builtin_memcpy(&name, hob + __builtin_offsetof(EFI_HOB_GUID_TYPE, Name), sizeof name);
      if (name == *Guid) return const_cast<UINT8*>(hob);
    }
    hob += header.HobLength;
  }
}

}  // namespace support

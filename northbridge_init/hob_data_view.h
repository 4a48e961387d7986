// A bounded view of a GUID HOB's data: every read names an offset and a
// width and succeeds only when the bytes lie within the HOB's own length.
#pragma once

#include "uefi/hob.h"

namespace northbridge {

class HOB_DATA_VIEW {
 public:
  // The data of a GUID-extension HOB (as LocateGuidHob returns it, so at
  // least its header long), or an empty view for null.
  static HOB_DATA_VIEW OfGuidHob(const VOID* Hob) {
    if (Hob == nullptr) return {nullptr, 0};
    EFI_HOB_GENERIC_HEADER header;
    __builtin_memcpy(&header, Hob, sizeof header);
    const UINTN length = header.HobLength > sizeof(EFI_HOB_GUID_TYPE) ? header.HobLength - sizeof(EFI_HOB_GUID_TYPE) : 0;
    return {static_cast<const UINT8*>(Hob) + sizeof(EFI_HOB_GUID_TYPE), length};
  }

  bool Holds(UINTN Offset, UINTN Width) const { return Offset <= Size && Width <= Size - Offset; }

  // Copies Width bytes at Offset into Out; false (Out unchanged) when the
  // HOB does not hold them.
  bool Read(UINTN Offset, UINTN Width, VOID* Out) const {
    if (!Holds(Offset, Width)) return false;
    __builtin_memcpy(Out, Bytes + Offset, Width);
    return true;
  }
  template <typename T>
  bool Read(UINTN Offset, T* Out) const {
    return Read(Offset, sizeof(T), Out);
  }
  const UINT8* At(UINTN Offset) const { return Bytes + Offset; }

 private:
  HOB_DATA_VIEW(const UINT8* bytes, UINTN size) : Bytes(bytes), Size(size) {}
  const UINT8* Bytes;
  UINTN Size;
};

}  // namespace northbridge

// The platform configuration database protocol of the DXE phase. Its member
// list and order are those of EFI_PCD_PROTOCOL in the PI specification
// (volume 3, "PCD Protocol"); this GUID names the instance that also serves
// the platform's own token numbers.
#pragma once

#include "uefi/base.h"

// Declares the function table for reading, writing and watching platform configuration values by
// token number. The accessors come in two parallel sets: the plain ones take a token number alone,
// and the Ex ones add a GUID that names the token space. Unlike many UEFI protocols, no member
// takes a This pointer. Callers reach each function by its slot, so members must not be reordered
// or dropped.
inline constexpr EFI_GUID PCD_PROTOCOL_GUID = MakeGuid("11B34006-D85B-4D0A-A290-D5A571310EF7");

using PCD_PROTOCOL_CALLBACK = VOID(EFIAPI*)(const EFI_GUID* CallBackGuid, UINTN CallBackToken, VOID* TokenData,
                                           UINTN TokenDataSize);

struct PCD_PROTOCOL {
  VOID(EFIAPI* SetSku)(UINTN SkuId);

  // The getters return the value itself and have no status, so a caller cannot tell a failed
  // lookup from a real value. The width called has to match the width the token was declared with.
  UINT8(EFIAPI* Get8)(UINTN TokenNumber);
  UINT16(EFIAPI* Get16)(UINTN TokenNumber);
  UINT32(EFIAPI* Get32)(UINTN TokenNumber);
  UINT64(EFIAPI* Get64)(UINTN TokenNumber);
  // Returns an address without a length; GetSize on the same token gives the number of bytes
  // there.
  VOID*(EFIAPI* GetPtr)(UINTN TokenNumber);
  BOOLEAN(EFIAPI* GetBool)(UINTN TokenNumber);
  UINTN(EFIAPI* GetSize)(UINTN TokenNumber);

  // A token number is unique only within its GUID's space, so the pair identifies the value.
  UINT8(EFIAPI* Get8Ex)(const EFI_GUID* Guid, UINTN TokenNumber);
  UINT16(EFIAPI* Get16Ex)(const EFI_GUID* Guid, UINTN TokenNumber);
  UINT32(EFIAPI* Get32Ex)(const EFI_GUID* Guid, UINTN TokenNumber);
  UINT64(EFIAPI* Get64Ex)(const EFI_GUID* Guid, UINTN TokenNumber);
  VOID*(EFIAPI* GetPtrEx)(const EFI_GUID* Guid, UINTN TokenNumber);
  BOOLEAN(EFIAPI* GetBoolEx)(const EFI_GUID* Guid, UINTN TokenNumber);
  UINTN(EFIAPI* GetSizeEx)(const EFI_GUID* Guid, UINTN TokenNumber);

  EFI_STATUS(EFIAPI* Set8)(UINTN TokenNumber, UINT8 Value);
  EFI_STATUS(EFIAPI* Set16)(UINTN TokenNumber, UINT16 Value);
  EFI_STATUS(EFIAPI* Set32)(UINTN TokenNumber, UINT32 Value);
  EFI_STATUS(EFIAPI* Set64)(UINTN TokenNumber, UINT64 Value);
  // The size goes by pointer because it is also an output: when the buffer is too large for the
  // token, the maximum size comes back through it.
  EFI_STATUS(EFIAPI* SetPtr)(UINTN TokenNumber, UINTN* SizeOfBuffer, VOID* Buffer);
  EFI_STATUS(EFIAPI* SetBool)(UINTN TokenNumber, BOOLEAN Value);

  EFI_STATUS(EFIAPI* Set8Ex)(const EFI_GUID* Guid, UINTN TokenNumber, UINT8 Value);
  EFI_STATUS(EFIAPI* Set16Ex)(const EFI_GUID* Guid, UINTN TokenNumber, UINT16 Value);
  EFI_STATUS(EFIAPI* Set32Ex)(const EFI_GUID* Guid, UINTN TokenNumber, UINT32 Value);
  EFI_STATUS(EFIAPI* Set64Ex)(const EFI_GUID* Guid, UINTN TokenNumber, UINT64 Value);
  EFI_STATUS(EFIAPI* SetPtrEx)(const EFI_GUID* Guid, UINTN TokenNumber, UINTN* SizeOfBuffer, VOID* Buffer);
  EFI_STATUS(EFIAPI* SetBoolEx)(const EFI_GUID* Guid, UINTN TokenNumber, BOOLEAN Value);

  EFI_STATUS(EFIAPI* CallbackOnSet)(const EFI_GUID* Guid, UINTN TokenNumber, PCD_PROTOCOL_CALLBACK CallBackFunction);
  EFI_STATUS(EFIAPI* CancelCallback)(const EFI_GUID* Guid, UINTN TokenNumber, PCD_PROTOCOL_CALLBACK CallBackFunction);
  // Iterates in place: the token number passed in is replaced by the next one, and starting from 0
  // gives the first.
  EFI_STATUS(EFIAPI* GetNextToken)(const EFI_GUID* Guid, UINTN* TokenNumber);
  EFI_STATUS(EFIAPI* GetNextTokenSpace)(const EFI_GUID** Guid);
};
static_assert(__builtin_offsetof(PCD_PROTOCOL, Get8) == 0x08);
// SetSku and seven getters precede it: 8 * 8 = 0x40. The seven Ex getters then put Set8 at 15 * 8
// = 0x78.
static_assert(__builtin_offsetof(PCD_PROTOCOL, Get8Ex) == 0x40);
static_assert(__builtin_offsetof(PCD_PROTOCOL, Set8) == 0x78);
static_assert(__builtin_offsetof(PCD_PROTOCOL, Set64) == 0x90);
static_assert(__builtin_offsetof(PCD_PROTOCOL, Set8Ex) == 0xA8);
static_assert(__builtin_offsetof(PCD_PROTOCOL, CallbackOnSet) == 0xD8);
static_assert(sizeof(PCD_PROTOCOL) == 0xF8);

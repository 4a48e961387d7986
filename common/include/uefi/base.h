// Base types, calling convention, status values and GUIDs of the UEFI
// specification (UEFI 2.9, section 2.3.1 "Data Types" and Appendix D
// "Status Codes").
#pragma once

#include <stddef.h>
#include <stdint.h>

// Both targets call firmware services with the Microsoft x64 convention.
#define EFIAPI __attribute__((ms_abi))

using UINT8 = uint8_t;
using UINT16 = uint16_t;
using UINT32 = uint32_t;
using UINT64 = uint64_t;
using INT8 = int8_t;
using INT16 = int16_t;
using INT32 = int32_t;
using INT64 = int64_t;
using UINTN = uint64_t;
using INTN = int64_t;
using BOOLEAN = uint8_t;
using CHAR8 = char;
using CHAR16 = char16_t;
using VOID = void;

using EFI_STATUS = UINTN;
using EFI_HANDLE = void*;
using EFI_EVENT = void*;
using EFI_TPL = UINTN;
using EFI_PHYSICAL_ADDRESS = UINT64;
using EFI_VIRTUAL_ADDRESS = UINT64;
using EFI_LBA = UINT64;

// UINTN is a fixed uint64_t, not a type that follows the target, so this holds on any compiler;
// the pointer check below is the one that stops a 32-bit build.
static_assert(sizeof(UINTN) == 8, "x64 only");
static_assert(sizeof(CHAR16) == 2);
// EFI_HANDLE and EFI_EVENT are plain pointers inside firmware structures, so another pointer width
// would shift each field after them.
static_assert(sizeof(void*) == 8);

// BOOLEAN is a whole byte, not a bool: a value such as 2 passes an if but is not equal to TRUE, so
// test for non-zero rather than comparing with TRUE.
constexpr BOOLEAN TRUE = 1;
constexpr BOOLEAN FALSE = 0;

// --- Status codes (Appendix D) ---------------------------------------------
constexpr EFI_STATUS kEfiErrorBit = 0x8000000000000000ULL;
// Puts the error number under bit 63; EfiErrorCode(14) gives 0x800000000000000E, the value of
// EFI_NOT_FOUND.
constexpr EFI_STATUS EfiErrorCode(UINTN n) { return kEfiErrorBit | n; }
// Looks at bit 63 alone, so warnings count as success here; a caller that must tell a warning from
// full success compares with EFI_SUCCESS.
constexpr bool EFI_ERROR(EFI_STATUS s) { return (s & kEfiErrorBit) != 0; }

constexpr EFI_STATUS EFI_SUCCESS = 0;
constexpr EFI_STATUS EFI_LOAD_ERROR = EfiErrorCode(1);
constexpr EFI_STATUS EFI_INVALID_PARAMETER = EfiErrorCode(2);
constexpr EFI_STATUS EFI_UNSUPPORTED = EfiErrorCode(3);
constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = EfiErrorCode(4);
constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = EfiErrorCode(5);
constexpr EFI_STATUS EFI_NOT_READY = EfiErrorCode(6);
constexpr EFI_STATUS EFI_DEVICE_ERROR = EfiErrorCode(7);
constexpr EFI_STATUS EFI_WRITE_PROTECTED = EfiErrorCode(8);
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = EfiErrorCode(9);
constexpr EFI_STATUS EFI_VOLUME_CORRUPTED = EfiErrorCode(10);
constexpr EFI_STATUS EFI_VOLUME_FULL = EfiErrorCode(11);
constexpr EFI_STATUS EFI_NO_MEDIA = EfiErrorCode(12);
constexpr EFI_STATUS EFI_MEDIA_CHANGED = EfiErrorCode(13);
constexpr EFI_STATUS EFI_NOT_FOUND = EfiErrorCode(14);
constexpr EFI_STATUS EFI_ACCESS_DENIED = EfiErrorCode(15);
constexpr EFI_STATUS EFI_NO_RESPONSE = EfiErrorCode(16);
constexpr EFI_STATUS EFI_NO_MAPPING = EfiErrorCode(17);
constexpr EFI_STATUS EFI_TIMEOUT = EfiErrorCode(18);
constexpr EFI_STATUS EFI_NOT_STARTED = EfiErrorCode(19);
constexpr EFI_STATUS EFI_ALREADY_STARTED = EfiErrorCode(20);
constexpr EFI_STATUS EFI_ABORTED = EfiErrorCode(21);
constexpr EFI_STATUS EFI_ICMP_ERROR = EfiErrorCode(22);
constexpr EFI_STATUS EFI_TFTP_ERROR = EfiErrorCode(23);
constexpr EFI_STATUS EFI_PROTOCOL_ERROR = EfiErrorCode(24);
constexpr EFI_STATUS EFI_INCOMPATIBLE_VERSION = EfiErrorCode(25);
constexpr EFI_STATUS EFI_SECURITY_VIOLATION = EfiErrorCode(26);
constexpr EFI_STATUS EFI_CRC_ERROR = EfiErrorCode(27);
constexpr EFI_STATUS EFI_END_OF_MEDIA = EfiErrorCode(28);
// The numbering jumps from 28 to 31. These values are shared with the firmware, so the gap must
// not be closed.
constexpr EFI_STATUS EFI_END_OF_FILE = EfiErrorCode(31);
constexpr EFI_STATUS EFI_INVALID_LANGUAGE = EfiErrorCode(32);
constexpr EFI_STATUS EFI_COMPROMISED_DATA = EfiErrorCode(33);

// Warnings count from 1 again without bit 63, so the low number alone is ambiguous: 4 is
// EFI_WARN_BUFFER_TOO_SMALL, while 0x8000000000000004 is EFI_BAD_BUFFER_SIZE.
constexpr EFI_STATUS EFI_WARN_UNKNOWN_GLYPH = 1;
constexpr EFI_STATUS EFI_WARN_DELETE_FAILURE = 2;
constexpr EFI_STATUS EFI_WARN_WRITE_FAILURE = 3;
constexpr EFI_STATUS EFI_WARN_BUFFER_TOO_SMALL = 4;
constexpr EFI_STATUS EFI_WARN_STALE_DATA = 5;

// --- EFI_GUID (section 2.3.1, Appendix A) ----------------------------------
struct EFI_GUID {
  // Data1 to Data3 are integers and lie in memory low byte first, while Data4 keeps its bytes in
  // the order they are written.
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];

  constexpr bool operator==(const EFI_GUID& o) const {
    if (Data1 != o.Data1 || Data2 != o.Data2 || Data3 != o.Data3) return false;
    for (int i = 0; i < 8; ++i)
      if (Data4[i] != o.Data4[i]) return false;
    return true;
  }
  constexpr bool operator!=(const EFI_GUID& o) const { return !(*this == o); }
};
static_assert(sizeof(EFI_GUID) == 16);
static_assert(offsetof(EFI_GUID, Data4) == 8);

namespace uefi_guid_detail {
// Not constexpr: reaching it during constant evaluation makes the GUID
// literal ill-formed, which is how a malformed literal is rejected.
void MalformedGuidLiteral();
// Takes digits of either case. The comma expression gives the failing branch a UINT32 value, so
// that all branches share one type.
constexpr UINT32 HexDigit(char c) {
  return (c >= '0' && c <= '9')   ? UINT32(c - '0')
         : (c >= 'a' && c <= 'f') ? UINT32(c - 'a' + 10)
         : (c >= 'A' && c <= 'F') ? UINT32(c - 'A' + 10)
                                  : (MalformedGuidLiteral(), 0u);
}
// Each digit shifts the earlier ones up by four bits: "93D7" grows through 0x9, 0x93 and 0x93D to
// 0x93D7. More than 16 digits would push the first ones out.
constexpr UINT64 HexField(const char* s, int first, int count) {
  UINT64 v = 0;
  for (int i = 0; i < count; ++i) v = (v << 4) | HexDigit(s[first + i]);
  return v;
}
}  // namespace uefi_guid_detail

// Builds a GUID at compile time from its registry form,
// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX".
consteval EFI_GUID MakeGuid(const char (&s)[37]) {
  using uefi_guid_detail::HexField;
  // The parameter type already fixes the length at 36 characters plus the terminating null, so
  // only the dash positions need a check here.
  if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-')
    uefi_guid_detail::MalformedGuidLiteral();
  EFI_GUID g{UINT32(HexField(s, 0, 8)), UINT16(HexField(s, 9, 4)),
             UINT16(HexField(s, 14, 4)), {}};
  // The fourth group, characters 19 to 22, fills the first two bytes of Data4; the dash at 23 is
  // why the remaining six are read separately.
  g.Data4[0] = UINT8(HexField(s, 19, 2));
  g.Data4[1] = UINT8(HexField(s, 21, 2));
  // Pairs start at characters 24, 26 and so on up to 34; the last pair, "4D" in the check below,
  // lands in Data4[7].
  for (int i = 0; i < 6; ++i) g.Data4[2 + i] = UINT8(HexField(s, 24 + 2 * i, 2));
  return g;
}

static_assert(MakeGuid("7739F24C-93D7-11D4-9A3A-0090273FC14D").Data1 == 0x7739F24C);
static_assert(MakeGuid("7739F24C-93D7-11D4-9A3A-0090273FC14D").Data4[7] == 0x4D);

// --- Task priority levels (section 7.1) --------------------------------------
constexpr EFI_TPL TPL_APPLICATION = 4;
constexpr EFI_TPL TPL_CALLBACK = 8;
constexpr EFI_TPL TPL_NOTIFY = 16;
constexpr EFI_TPL TPL_HIGH_LEVEL = 31;

/*
 * Converts GUIDs between 36-character text and EFI_GUID; parsing takes either hex case and
 * formatting writes upper case, so equal GUIDs give equal text.
 */
#include "dxesim/guid_text.h"

#include <cstdio>

namespace dxesim {
namespace {

std::optional<unsigned> HexDigit(char c) {
  if (c >= '0' && c <= '9') return unsigned(c - '0');
  if (c >= 'a' && c <= 'f') return unsigned(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return unsigned(c - 'A' + 10);
  return std::nullopt;
}

}  // namespace

std::optional<EFI_GUID> ParseGuid(std::string_view text) {
  constexpr std::size_t kLength = 36;
  if (text.size() != kLength) return std::nullopt;
  unsigned char bytes[16];
  std::size_t n = 0;
  for (std::size_t i = 0; i < kLength;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    // The dash-separated groups have even lengths, so a pair cannot straddle a dash or pass the
    // end.
    auto hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (!hi || !lo) return std::nullopt;
    bytes[n++] = static_cast<unsigned char>(*hi << 4 | *lo);
    i += 2;
  }
  EFI_GUID g{};
  // The bytes are in text order: 18A031AB was read as 18 A0 31 AB, and the shifts make Data1
  // 0x18A031AB whatever the host's byte order.
  g.Data1 = UINT32(bytes[0]) << 24 | UINT32(bytes[1]) << 16 | UINT32(bytes[2]) << 8 | bytes[3];
  g.Data2 = UINT16(bytes[4] << 8 | bytes[5]);
  g.Data3 = UINT16(bytes[6] << 8 | bytes[7]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
  return g;
}

std::string FormatGuid(const EFI_GUID& g) {
  char text[40];
  std::snprintf(text, sizeof(text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

}  // namespace dxesim

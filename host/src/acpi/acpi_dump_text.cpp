// The text acpidump writes: for each table a title line, then its bytes 16 to
// a line, each line an offset (at least four hex digits), the bytes in hex
// and the printable ones as text, and a blank line after the table:
//
//   RSDP @ 0x00000000DFFD2000
//       0000: 52 53 44 20 50 54 52 20 9B 44 45 4C 4C 20 20 00  RSD PTR .DELL  .
//
// The whole text is measured first and written into one buffer, a byte at a
// time from a lookup table: a 200 KiB DSDT is some 950 KiB of text, and the
// boot writes it on every run.
#include <algorithm>
#include <cstring>

#include "dxesim/acpi_dump.h"

namespace dxesim {
namespace {

constexpr std::size_t kBytesPerLine = 16;
constexpr std::size_t kIndent = 4;          // "    "
constexpr std::size_t kMinOffsetDigits = 4;  // "0000"
constexpr std::size_t kByteColumn = 3;      // " 4F"
constexpr std::size_t kTextGap = 2;         // between the hex and the text
constexpr char kHexDigits[] = "0123456789ABCDEF";
// "00" to "FF": the two digits of every byte value.
struct HexPairs {
  char digits[256][2];
  constexpr HexPairs() : digits() {
    for (int b = 0; b < 256; ++b) digits[b][0] = kHexDigits[b >> 4], digits[b][1] = kHexDigits[b & 0xF];
  }
};
constexpr HexPairs kHexPairs;
constexpr char kTitleAddress[] = " @ 0x";
constexpr std::size_t kAddressDigits = 16;

// The name as the title shows it: the signature up to a NUL byte.
std::size_t TitleNameSize(const std::string& signature) { return std::strlen(signature.c_str()); }

std::size_t OffsetDigits(std::size_t offset) {
  std::size_t digits = kMinOffsetDigits;
  while (digits < 2 * sizeof(offset) && (offset >> (4 * digits)) != 0) ++digits;
  return digits;
}

std::size_t TableTextSize(const PublishedTable& t) {
  std::size_t size = TitleNameSize(t.signature) + sizeof(kTitleAddress) - 1 + kAddressDigits + 1;
  for (std::size_t at = 0; at < t.bytes.size(); at += kBytesPerLine) {
    const std::size_t count = std::min(kBytesPerLine, t.bytes.size() - at);
    size += kIndent + OffsetDigits(at) + 1 + kBytesPerLine * kByteColumn + kTextGap + count + 1;
  }
  return size + 1;
}

char* PutHex(char* out, std::uint64_t value, std::size_t digits) {
  for (std::size_t i = digits; i-- > 0;) *out++ = kHexDigits[(value >> (4 * i)) & 0xF];
  return out;
}

char* PutTable(char* out, const PublishedTable& t) {
  const std::size_t name = TitleNameSize(t.signature);
  out = std::copy_n(t.signature.data(), name, out);
  out = std::copy_n(kTitleAddress, sizeof(kTitleAddress) - 1, out);
  out = PutHex(out, t.address, kAddressDigits);
  *out++ = '\n';
  const std::uint8_t* bytes = t.bytes.data();
  const std::size_t size = t.bytes.size();
  for (std::size_t at = 0; at < size; at += kBytesPerLine) {
    const std::size_t count = std::min(kBytesPerLine, size - at);
    out = std::fill_n(out, kIndent, ' ');
    out = PutHex(out, at, OffsetDigits(at));
    *out++ = ':';
    for (std::size_t i = 0; i < count; ++i) {
      const char* digits = kHexPairs.digits[bytes[at + i]];
      out[0] = ' ';
      out[1] = digits[0];
      out[2] = digits[1];
      out += kByteColumn;
    }
    out = std::fill_n(out, (kBytesPerLine - count) * kByteColumn + kTextGap, ' ');
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t b = bytes[at + i];
      *out++ = (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
    }
    *out++ = '\n';
  }
  *out++ = '\n';
  return out;
}

}  // namespace

void AppendAcpiDumpText(const PublishedTables& tables, std::string& out) {
  std::size_t size = 0;
  for (const PublishedTable& t : tables.tables) size += TableTextSize(t);
  const std::size_t start = out.size();
  out.resize(start + size);
  char* end = out.data() + start;
  for (const PublishedTable& t : tables.tables) end = PutTable(end, t);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

std::string AcpiDumpText(const PublishedTables& tables) {
  std::string out;
  AppendAcpiDumpText(tables, out);
  return out;
}

}  // namespace dxesim

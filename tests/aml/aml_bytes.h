// Small builders for hand-assembled AML in tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace aml_bytes {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A NameString as AML writes it: "ABCD" -> 41 42 43 44.
inline Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// PkgLength encoding for a package whose body (after the PkgLength) is
// body_size bytes: the value counts the PkgLength bytes themselves.
inline Bytes PkgLength(std::size_t body_size) {
  for (std::size_t n = 1; n <= 4; ++n) {
    std::size_t value = body_size + n;
    if (n == 1 && value <= 0x3F) return {static_cast<std::uint8_t>(value)};
    if (n > 1 && value < (std::size_t{1} << (4 + 8 * (n - 1)))) {
      Bytes out{static_cast<std::uint8_t>(((n - 1) << 6) | (value & 0x0F))};
      for (std::size_t i = 1; i < n; ++i) out.push_back(static_cast<std::uint8_t>(value >> (4 + 8 * (i - 1))));
      return out;
    }
  }
  return {};
}

// opcode bytes, PkgLength, then the body.
inline Bytes Package(const Bytes& opcode, const Bytes& body) { return Cat({opcode, PkgLength(body.size()), body}); }

inline Bytes Scope(const std::string& name, const Bytes& body) { return Package({0x10}, Cat({Str(name), body})); }
inline Bytes Device(const std::string& name, const Bytes& body) {
  return Package({0x5B, 0x82}, Cat({Str(name), body}));
}
inline Bytes Method(const std::string& name, std::uint8_t flags, const Bytes& body) {
  return Package({0x14}, Cat({Str(name), Bytes{flags}, body}));
}
inline Bytes If(const Bytes& predicate, const Bytes& body) { return Package({0xA0}, Cat({predicate, body})); }
inline Bytes Else(const Bytes& body) { return Package({0xA1}, body); }
inline Bytes While(const Bytes& predicate, const Bytes& body) { return Package({0xA2}, Cat({predicate, body})); }
inline Bytes Name(const std::string& name, const Bytes& value) { return Cat({Bytes{0x08}, Str(name), value}); }
inline Bytes ByteConst(std::uint8_t v) { return {0x0A, v}; }
inline Bytes Mutex(const std::string& name) { return Cat({Bytes{0x5B, 0x01}, Str(name), Bytes{0x00}}); }

// A complete table: 36-byte header with this signature, then the AML, with a
// valid checksum.
inline Bytes Table(const char (&signature)[5], const Bytes& aml) {
  Bytes t(36, 0);
  for (int i = 0; i < 4; ++i) t[i] = static_cast<std::uint8_t>(signature[i]);
  t.insert(t.end(), aml.begin(), aml.end());
  std::uint32_t length = static_cast<std::uint32_t>(t.size());
  for (int i = 0; i < 4; ++i) t[4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
  t[8] = 2;
  const char oem[] = "DXESIMTESTTABLE_";
  for (int i = 0; i < 14; ++i) t[10 + i] = static_cast<std::uint8_t>(oem[i]);
  std::uint8_t sum = 0;
  for (std::uint8_t b : t) sum = static_cast<std::uint8_t>(sum + b);
  t[9] = static_cast<std::uint8_t>(0x100 - sum);
  return t;
}

}  // namespace aml_bytes

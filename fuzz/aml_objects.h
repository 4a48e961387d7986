// The objects of a definition block that open a scope (Scope, Device,
// Method, Processor, PowerResource, ThermalZone), found by their opcode and
// a length and name that fit: what the fuzz targets cut their seeds and
// small tables from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace aml_objects {

constexpr std::size_t kHeaderSize = 36;
// How many scopes deep the cutters look for objects.
constexpr std::size_t kMaxDepth = 8;
constexpr std::uint8_t kMethodOp = 0x14;

// PkgLength at `at`: the length it encodes (counted from `at`) and its own size.
inline std::optional<std::pair<std::size_t, std::size_t>> PkgLength(const std::vector<std::uint8_t>& b,
                                                                    std::size_t at) {
  if (at >= b.size()) return std::nullopt;
  const std::size_t follow = b[at] >> 6;
  if (at + follow >= b.size()) return std::nullopt;
  std::size_t length = follow == 0 ? (b[at] & 0x3F) : (b[at] & 0x0F);
  for (std::size_t i = 1; i <= follow; ++i) length |= static_cast<std::size_t>(b[at + i]) << (4 + 8 * (i - 1));
  return std::make_pair(length, follow + 1);
}

// Size of the NameString at `at`, or 0 when there is none.
inline std::size_t NameStringSize(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::size_t i = at;
  while (i < b.size() && (b[i] == '\\' || b[i] == '^')) ++i;
  if (i >= b.size()) return 0;
  std::size_t segments = 1;
  if (b[i] == 0x00) return i + 1 - at;
  if (b[i] == 0x2E) segments = 2, ++i;
  else if (b[i] == 0x2F) {
    if (i + 1 >= b.size()) return 0;
    segments = b[i + 1], i += 2;
  }
  if (segments == 0 || i + 4 * segments > b.size()) return 0;
  for (std::size_t seg = 0; seg < segments; ++seg, i += 4) {
    for (std::size_t c = 0; c < 4; ++c) {
      const std::uint8_t ch = b[i + c];
      const bool lead = (ch >= 'A' && ch <= 'Z') || ch == '_';
      if (!(lead || (c > 0 && ch >= '0' && ch <= '9'))) return 0;
    }
  }
  return i - at;
}

// Objects that open a scope: their opcode and the fixed bytes after the name.
struct ScopeOpcode {
  std::uint8_t prefix, opcode;
  std::size_t fixed;
};
inline constexpr ScopeOpcode kScopeOpcodes[] = {
    {0, 0x10, 0},       // Scope
    {0, kMethodOp, 1},  // Method: flags
    {0x5B, 0x82, 0},    // Device
    {0x5B, 0x83, 6},    // Processor: ID, block address, block length
    {0x5B, 0x84, 3},    // PowerResource: system level, resource order
    {0x5B, 0x85, 0},    // ThermalZone
};

struct Object {
  std::size_t start, end;  // the whole object
  std::size_t pkg_length;  // where its PkgLength starts (after the opcode)
  std::size_t name;        // where its NameString starts
  std::size_t body;        // where its term list starts (after the fixed bytes; at most `end`)
  const ScopeOpcode* op;
};

// The objects that open a scope directly in the term list [at, end), not
// those nested in them. Objects this cannot measure (names, regions,
// expressions) are stepped over a byte at a time until a scope opcode with a
// length, name and fixed bytes that fit comes up.
inline std::vector<Object> ObjectsIn(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t end) {
  std::vector<Object> objects;
  while (at < end) {
    const ScopeOpcode* match = nullptr;
    for (const ScopeOpcode& op : kScopeOpcodes) {
      if (op.prefix == 0 && b[at] == op.opcode) match = &op;
      if (op.prefix != 0 && at + 1 < end && b[at] == op.prefix && b[at + 1] == op.opcode) match = &op;
    }
    const std::size_t opcode_size = match != nullptr && match->prefix != 0 ? 2 : 1;
    auto pkg = match != nullptr ? PkgLength(b, at + opcode_size) : std::nullopt;
    const std::size_t object_end = pkg ? at + opcode_size + pkg->first : 0;
    const std::size_t name_at = pkg ? at + opcode_size + pkg->second : 0;
    const std::size_t name = pkg ? NameStringSize(b, name_at) : 0;
    if (!pkg || pkg->first < pkg->second || object_end > end || name == 0 ||
        name_at + name + match->fixed > object_end) {
      ++at;
      continue;
    }
    objects.push_back({at, object_end, at + opcode_size, name_at, name_at + name + match->fixed, match});
    at = object_end;
  }
  return objects;
}

}  // namespace aml_objects

// The board's DSDT cut down to what the south bridge patches: its root-port
// devices ("RP" and two digits) and the methods that name one, each in the
// scopes and devices that hold it (those emptied of everything else). The
// south bridge scans the whole DSDT byte by byte for root-port names when the
// ACPI table protocol arrives, whatever the SATA table file holds; over the
// cut table its scan meets the same devices and names, in a fifth of the
// bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "aml_bytes.h"
#include "aml_objects.h"

namespace fuzzing {
namespace root_port_dsdt {

constexpr std::size_t kNameSegSize = 4;
constexpr std::size_t kLengthOffset = 4;
constexpr std::size_t kChecksumOffset = 9;

inline bool IsRootPortName(const std::vector<std::uint8_t>& b, std::size_t at) {
  auto digit = [&](std::size_t i) { return b[i] >= '0' && b[i] <= '9'; };
  return at + kNameSegSize <= b.size() && b[at] == 'R' && b[at + 1] == 'P' && digit(at + 2) && digit(at + 3);
}

inline bool NamesRootPort(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t end) {
  for (std::size_t i = at; i + kNameSegSize <= end; ++i)
    if (IsRootPortName(b, i)) return true;
  return false;
}

// What of the term list [at, end) is kept.
inline std::vector<std::uint8_t> Kept(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t end,
                                      std::size_t depth) {
  std::vector<std::uint8_t> out;
  for (const aml_objects::Object& o : aml_objects::ObjectsIn(b, at, end)) {
    const std::size_t name_size = o.body - o.op->fixed - o.name;
    const bool root_port = name_size >= kNameSegSize && IsRootPortName(b, o.name + name_size - kNameSegSize);
    const bool method = o.op->opcode == aml_objects::kMethodOp;
    if (root_port || (method && NamesRootPort(b, o.start, o.end))) {
      out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(o.start), b.begin() + static_cast<std::ptrdiff_t>(o.end));
      continue;
    }
    if (method || depth >= aml_objects::kMaxDepth) continue;
    const std::vector<std::uint8_t> inner = Kept(b, o.body, o.end, depth + 1);
    if (inner.empty()) continue;
    // The object again: its opcode, a new length, its name and fixed bytes, what is kept of it.
    out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(o.start),
               b.begin() + static_cast<std::ptrdiff_t>(o.pkg_length));
    const std::vector<std::uint8_t> length = aml_bytes::PkgLength(o.body - o.name + inner.size());
    out.insert(out.end(), length.begin(), length.end());
    out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(o.name), b.begin() + static_cast<std::ptrdiff_t>(o.body));
    out.insert(out.end(), inner.begin(), inner.end());
  }
  return out;
}

// The cut table: the DSDT's header (its length and checksum made right) and
// what is kept of its definition block. Empty when `dsdt` has no root port.
inline std::vector<std::uint8_t> Cut(const std::vector<std::uint8_t>& dsdt) {
  if (dsdt.size() <= aml_objects::kHeaderSize) return {};
  const std::vector<std::uint8_t> kept = Kept(dsdt, aml_objects::kHeaderSize, dsdt.size(), 0);
  if (kept.empty()) return {};
  std::vector<std::uint8_t> table(dsdt.begin(), dsdt.begin() + aml_objects::kHeaderSize);
  table.insert(table.end(), kept.begin(), kept.end());
  const auto length = static_cast<std::uint32_t>(table.size());
  std::memcpy(table.data() + kLengthOffset, &length, sizeof(length));
  table[kChecksumOffset] = 0;
  std::uint8_t sum = 0;
  for (std::uint8_t byte : table) sum = static_cast<std::uint8_t>(sum + byte);
  table[kChecksumOffset] = static_cast<std::uint8_t>(-sum);
  return table;
}

}  // namespace root_port_dsdt
}  // namespace fuzzing

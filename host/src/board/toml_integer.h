// The integer a board.toml value holds, or nothing: a float, a string or a
// table is not an integer (toml++ would convert a float, undefined for one
// beyond the range of a 64-bit integer).
#pragma once

#include <toml++/toml.h>

#include <cstdint>
#include <optional>

namespace dxesim {

template <typename Node>
std::optional<std::int64_t> TomlInteger(const Node& node) {
  if (!node.is_integer()) return std::nullopt;
  return node.template value<std::int64_t>();
}

}  // namespace dxesim

// Typed reads of board.toml keys shared by the board readers: integers that
// must be TOML integers in range, [offset, value] byte settings and GUIDs.
// Every complaint is a std::runtime_error naming the file.
#pragma once

#include <toml++/toml.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "uefi/base.h"

namespace dxesim::board_keys {

[[noreturn]] void Malformed(const std::filesystem::path& file, const std::string& what);

// The value of `node` when it is a TOML integer (a float or a string does not
// count) from 0 to `limit`; none otherwise, and for no node.
std::optional<std::uint64_t> UnsignedUpTo(const toml::node* node, std::uint64_t limit);

// An optional key (a toml::node_view): `fallback` when it is absent, else an
// integer that fits T.
template <typename T, typename View>
T Integer(const View& node, T fallback, const std::filesystem::path& file, const char* key) {
  if (!node) return fallback;
  std::optional<std::uint64_t> value = UnsignedUpTo(node.node(), std::numeric_limits<T>::max());
  if (!value) Malformed(file, std::string("'") + key + "' must be an integer that fits its field");
  return static_cast<T>(*value);
}

// A required integer from 0 to `limit`; `what` names it in the complaint.
std::uint64_t Unsigned(const toml::node* node, std::uint64_t limit, const std::filesystem::path& file,
                       const char* what);

// Byte settings, [offset, value] pairs with each offset below `limit`; none
// when there is no array.
template <typename Offset>
std::vector<std::pair<Offset, std::uint8_t>> BytePairs(const toml::array* pairs, std::size_t limit,
                                                       const std::filesystem::path& file) {
  std::vector<std::pair<Offset, std::uint8_t>> out;
  if (pairs == nullptr) return out;
  for (const toml::node& n : *pairs) {
    const toml::array* pair = n.as_array();
    if (pair == nullptr || pair->size() != 2) Malformed(file, "byte settings are [offset, value] pairs");
    std::optional<std::uint64_t> offset = UnsignedUpTo(pair->get(0), std::numeric_limits<Offset>::max());
    std::optional<std::uint64_t> value = UnsignedUpTo(pair->get(1), std::numeric_limits<std::uint8_t>::max());
    if (!offset || !value || *offset >= limit) Malformed(file, "byte setting out of range");
    out.emplace_back(static_cast<Offset>(*offset), static_cast<std::uint8_t>(*value));
  }
  return out;
}

inline constexpr const char* kGuidComplaint =
    "a GUID must be in registry form, e.g. 709E6472-1BCD-43BD-8B6B-CD2D6D08B967";

// A GUID in registry form; `complaint` when the key is absent or not one.
EFI_GUID Guid(const toml::node* node, const std::filesystem::path& file, const std::string& complaint = kGuidComplaint);

}  // namespace dxesim::board_keys

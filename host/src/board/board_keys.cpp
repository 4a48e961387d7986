/*
 * Turns TOML nodes into checked integers and GUIDs for the board readers, with every refusal
 * thrown through Malformed.
 */
#include "board_keys.h"

#include <stdexcept>

#include "dxesim/guid_text.h"

namespace dxesim::board_keys {

void Malformed(const std::filesystem::path& file, const std::string& what) {
  throw std::runtime_error(file.string() + ": " + what);
}

std::optional<std::uint64_t> UnsignedUpTo(const toml::node* node, std::uint64_t limit) {
  std::optional<std::int64_t> value = node != nullptr ? node->value_exact<std::int64_t>() : std::nullopt;
  // The sign is tested before the cast, since -1 would otherwise become 2^64-1 and pass a large
  // limit. TOML integers are signed 64-bit, so no value above 2^63-1 arrives here.
  if (!value || *value < 0 || static_cast<std::uint64_t>(*value) > limit) return std::nullopt;
  return static_cast<std::uint64_t>(*value);
}

std::uint64_t Unsigned(const toml::node* node, std::uint64_t limit, const std::filesystem::path& file,
                       const char* what) {
  std::optional<std::uint64_t> value = UnsignedUpTo(node, limit);
  if (!value) Malformed(file, std::string(what) + " must be an integer from 0 to " + std::to_string(limit));
  return *value;
}

EFI_GUID Guid(const toml::node* node, const std::filesystem::path& file, const std::string& complaint) {
  // A missing key, a value that is not a string and text that does not parse all end in the same
  // complaint.
  std::optional<std::string> text = node != nullptr ? node->value<std::string>() : std::nullopt;
  std::optional<EFI_GUID> guid = text ? ParseGuid(*text) : std::nullopt;
  if (!guid) Malformed(file, complaint);
  return *guid;
}

}  // namespace dxesim::board_keys

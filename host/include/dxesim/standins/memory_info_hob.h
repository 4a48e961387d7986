// The memory-information HOB the memory initialisation of the earlier boot
// phase hands to DXE (MEMORY_INFO_HOB_GUID), built from a description.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "dxesim/hob_builder.h"
#include "uefi/memory_info_hob.h"

namespace dxesim::standins {

struct MemoryProfileDescription {
  std::uint32_t defined = 0;  // non-zero: the profile exists
  std::vector<std::pair<std::uint8_t, std::uint8_t>> bytes;  // [offset in the 42-byte profile, value]
};

struct MemoryChannelDescription {
  std::array<std::uint8_t, kMemoryInfoModules> module_status{};  // 2: present
  std::array<MemoryProfileDescription, kMemoryInfoProfiles> profiles{};
};

struct MemoryInfoDescription {
  std::uint8_t platform_byte = 0;  // data byte 0x03
  std::uint8_t profile_index = 0;  // data byte 0x0E
  std::array<MemoryChannelDescription, kMemoryInfoChannels> channels{};
  // The data's length when shorter or longer than the layout (a malformed
  // HOB); by default sizeof(MEMORY_INFO_HOB_DATA).
  std::optional<std::size_t> length;
};

// The HOB's data. Byte settings outside a profile throw std::out_of_range.
std::vector<std::uint8_t> MemoryInfoHobData(const MemoryInfoDescription& description);

// Adds the HOB to the list.
void AddMemoryInfoHob(HobListBuilder& hobs, const MemoryInfoDescription& description);

}  // namespace dxesim::standins

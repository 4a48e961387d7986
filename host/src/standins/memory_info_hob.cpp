/*
 * Builds the byte image of a memory information HOB from a description and adds it to a HOB list.
 * Bytes the description does not set stay zero.
 */
#include "dxesim/standins/memory_info_hob.h"

#include <stdexcept>

namespace dxesim::standins {

std::vector<std::uint8_t> MemoryInfoHobData(const MemoryInfoDescription& description) {
  std::vector<std::uint8_t> data(sizeof(MEMORY_INFO_HOB_DATA), 0);
  data[offsetof(MEMORY_INFO_HOB_DATA, PlatformByte)] = description.platform_byte;
  data[offsetof(MEMORY_INFO_HOB_DATA, ProfileIndex)] = description.profile_index;
  for (std::size_t c = 0; c < kMemoryInfoChannels; ++c) {
    const MemoryChannelDescription& channel = description.channels[c];
    for (std::size_t m = 0; m < kMemoryInfoModules; ++m) data[MemoryModuleOffset(c, m)] = channel.module_status[m];
    for (std::size_t p = 0; p < kMemoryInfoProfiles; ++p) {
      const MemoryProfileDescription& profile = channel.profiles[p];
      const std::size_t at = MemoryProfileOffset(c, p);
      for (std::size_t i = 0; i < sizeof profile.defined; ++i)
        data[at + offsetof(MEMORY_TIMING_PROFILE, Defined) + i] = std::uint8_t(profile.defined >> (8 * i));
      // Raw bytes go in after Defined and can overwrite it; offsets count from the start of the
      // profile.
      for (auto [offset, value] : profile.bytes) {
        if (offset >= sizeof(MEMORY_TIMING_PROFILE)) throw std::out_of_range("a timing profile has 42 bytes");
        data[at + offset] = value;
      }
    }
  }
  // Resizing comes last because the writes above need the full structure; a shorter length cuts
  // the tail, a longer one adds zeros.
  if (description.length) data.resize(*description.length, 0);
  return data;
}

void AddMemoryInfoHob(HobListBuilder& hobs, const MemoryInfoDescription& description) {
  hobs.AddGuidHob(MEMORY_INFO_HOB_GUID, MemoryInfoHobData(description));
}

}  // namespace dxesim::standins

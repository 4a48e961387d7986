// Changes to "Setup" bytes between boots, as a user would make them in the
// setup front end: each names the boot it is made before (with --boots N),
// an offset into the stored image and the new byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dxesim/platform.h"

namespace dxesim {

struct SetupByteSetting {
  int boot = 1;  // made before this boot (1 = the first)
  std::size_t offset = 0;
  std::uint8_t value = 0;
};

// "[BOOT:]OFFSET=VALUE", numbers decimal or 0x-hexadecimal (e.g. "2155=5",
// "3:0x86B=0"); nullopt when malformed or out of range.
std::optional<SetupByteSetting> ParseSetupByteSetting(const std::string& text);

// Writes the settings made before `boot` into the stored "Setup" (which
// keeps every other byte). Throws std::runtime_error when there is no
// "Setup" or an offset lies past its end.
void ApplySetupByteSettings(Platform& platform, const std::vector<SetupByteSetting>& settings, int boot);

}  // namespace dxesim

// Stand-in for the platform driver's PLATFORM_NVS_AREA_PROTOCOL: one page of
// ACPI NVS memory (the area the board's ASL reads), owned by the platform.
#pragma once

#include <cstdint>

#include "dxesim/platform.h"
#include "uefi/protocols/platform_nvs_area.h"

namespace dxesim::standins {

class PlatformNvsArea {
 public:
  static constexpr std::size_t kAreaSize = 4096;
  PlatformNvsArea() = default;
  PlatformNvsArea(const PlatformNvsArea&) = delete;
  PlatformNvsArea& operator=(const PlatformNvsArea&) = delete;

  PLATFORM_NVS_AREA_PROTOCOL* protocol() { return &protocol_; }
  std::uint64_t area() const { return reinterpret_cast<std::uintptr_t>(protocol_.Area); }
  // The 64-bit NHLT address at offset 100 of the area.
  std::uint64_t NhltAddress() const;

 private:
  friend PlatformNvsArea& InstallPlatformNvsArea(Platform&);
  PLATFORM_NVS_AREA_PROTOCOL protocol_{};
  EFI_HANDLE handle_ = nullptr;
};

// Allocates the area (zero-filled) and installs the protocol on a new handle.
// Throws std::runtime_error when the page cannot be allocated.
PlatformNvsArea& InstallPlatformNvsArea(Platform& platform);
PlatformNvsArea* FindPlatformNvsArea(Platform& platform);

}  // namespace dxesim::standins

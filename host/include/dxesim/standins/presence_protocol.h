// A protocol whose presence alone matters to the drivers (the CSM's
// EFI_LEGACY_BIOS_PLATFORM_PROTOCOL, FRAME_BUFFER_CHECK_TRIGGER_PROTOCOL):
// an interface of member slots that each record a fault and answer
// EFI_UNSUPPORTED when called, so a driver that calls one is seen.
#pragma once

#include <array>

#include "dxesim/platform.h"

namespace dxesim::standins {

struct PresenceProtocol {
  static constexpr std::size_t kSlots = 16;
  using Slot = EFI_STATUS(EFIAPI*)();
  std::array<Slot, kSlots> slots{};
  EFI_HANDLE handle = nullptr;
};

// Installs the interface under `protocol` on a new handle.
PresenceProtocol& InstallPresenceProtocol(Platform& platform, const EFI_GUID& protocol);

}  // namespace dxesim::standins

/*
 * Allocates a zeroed ACPI NVS area below 4 GiB and publishes its address through a protocol,
 * keeping the instance findable on the platform. The area pointer is set before the protocol is
 * installed, so a lookup does not meet an unset one.
 */
#include "dxesim/standins/platform_nvs_area.h"

#include <cstring>
#include <stdexcept>

#include "dxesim/handles.h"
#include "dxesim/memory.h"
#include "dxesim/standins/keep_alive.h"

namespace dxesim::standins {

// Needs the area to be allocated already. The copy avoids assuming that the offset is aligned for
// 64 bits, and the result is 0 until something stores an address.
std::uint64_t PlatformNvsArea::NhltAddress() const {
  std::uint64_t value = 0;
  std::memcpy(&value, static_cast<const std::uint8_t*>(protocol_.Area) + PLATFORM_NVS_NHLT_ADDRESS_OFFSET,
              sizeof value);
  return value;
}

PlatformNvsArea& InstallPlatformNvsArea(Platform& platform) {
  auto& nvs = KeepFindable(platform, std::make_unique<PlatformNvsArea>());
  std::uint64_t address = 0;
  // Below 4 GiB, where the ASL's 32-bit operation region reaches it.
  constexpr std::uint64_t kBelow4GiB = 0xFFFFFFFF;
  // With AllocateMaxAddress this is the highest allowed address going in and the allocated base
  // coming out.
  address = kBelow4GiB;
  EFI_STATUS status = platform.memory().AllocatePagesFor(AllocateMaxAddress, EfiACPIMemoryNVS,
                                                         EfiSizeToPages(PlatformNvsArea::kAreaSize), &address,
                                                         "platform");
  if (EFI_ERROR(status)) throw std::runtime_error("no ACPI NVS page for the platform NVS area");
  std::memset(reinterpret_cast<void*>(address), 0, PlatformNvsArea::kAreaSize);
  nvs.protocol_.Area = reinterpret_cast<void*>(address);
  platform.handles().Install(&nvs.handle_, PLATFORM_NVS_AREA_PROTOCOL_GUID, nvs.protocol(), "platform");
  return nvs;
}

PlatformNvsArea* FindPlatformNvsArea(Platform& platform) { return FindKept<PlatformNvsArea>(platform); }

}  // namespace dxesim::standins

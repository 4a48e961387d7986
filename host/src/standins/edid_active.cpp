/*
 * Builds a minimal EDID base block for a given resolution and publishes EDID data through the
 * active EDID protocol. The builder writes a header, a version, one detailed timing and a checksum
 * into a zeroed block. The protocol object owns the bytes it is given, and its reported size and
 * pointer can be overridden so that they disagree with those bytes.
 */
#include "dxesim/standins/edid_active.h"

#include <stdexcept>

#include "dxesim/handles.h"
#include "dxesim/standins/keep_alive.h"

namespace dxesim::standins {
namespace {

constexpr std::uint8_t kEdidHeader[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr std::size_t kVersion = 0x12;
constexpr std::size_t kRevision = 0x13;
constexpr std::size_t kChecksum = 127;
// An active size is stored as 8 low bits plus a 4-bit high part, which makes 4095 the limit.
constexpr std::uint32_t kMaxActive = 0xFFF;
// Blanking of the timing built (reduced blanking) and its refresh rate.
constexpr std::uint32_t kHorizontalBlank = 160;
constexpr std::uint32_t kVerticalBlank = 41;
constexpr std::uint32_t kRefreshHz = 60;
constexpr std::uint32_t kPixelClockUnitHz = 10000;

}  // namespace

std::vector<std::uint8_t> MakeEdid(std::uint32_t horizontal, std::uint32_t vertical) {
  if (horizontal > kMaxActive || vertical > kMaxActive) throw std::invalid_argument("EDID sizes are 12-bit");
  std::vector<std::uint8_t> edid(kEdidBaseBlockSize, 0);
  std::copy(std::begin(kEdidHeader), std::end(kEdidHeader), edid.begin());
  edid[kVersion] = 1;
  edid[kRevision] = 4;
  // The clock is total pixels per line times total lines times refresh rate, in 10 kHz units. For
  // 1920x1080: 2080 * 1121 * 60 / 10000 = 13990, or 0x36A6, stored as A6 then 36.
  const std::uint64_t clock = std::uint64_t(horizontal + kHorizontalBlank) * (vertical + kVerticalBlank) * kRefreshHz /
                              kPixelClockUnitHz;
  const std::size_t d = kEdidFirstDetailedTiming;
  edid[d + 0] = std::uint8_t(clock);
  edid[d + 1] = std::uint8_t(clock >> 8);
  edid[kEdidHorizontalActiveLow] = std::uint8_t(horizontal);
  edid[d + 3] = std::uint8_t(kHorizontalBlank);
  // The upper nibble holds bits 8 to 11 of the active size and the lower one those of the
  // blanking. 1920 is 0x780, so the low byte is 0x80 and this byte is 0x70.
  edid[kEdidHorizontalActiveHigh] = std::uint8_t((horizontal >> 8) << 4 | (kHorizontalBlank >> 8));
  edid[kEdidVerticalActiveLow] = std::uint8_t(vertical);
  edid[d + 6] = std::uint8_t(kVerticalBlank);
  edid[kEdidVerticalActiveHigh] = std::uint8_t((vertical >> 8) << 4 | (kVerticalBlank >> 8));
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < kChecksum; ++i) sum = std::uint8_t(sum + edid[i]);
  // Makes the 128 bytes add up to 0 modulo 256, so it must be computed after the other fields are
  // set. A sum of 0 gives 0x100, which truncates to 0.
  edid[kChecksum] = std::uint8_t(0x100 - sum);
  return edid;
}

EdidActive::EdidActive(std::vector<std::uint8_t> edid, std::optional<std::uint32_t> size_of_edid, bool null_edid)
    : edid_(std::move(edid)) {
  // The size is independent of the pointer: with null_edid and no override, a 128-byte EDID
  // reports size 128 and a null Edid.
  protocol_.SizeOfEdid = size_of_edid.value_or(std::uint32_t(edid_.size()));
  protocol_.Edid = null_edid || edid_.empty() ? nullptr : edid_.data();
}

EdidActive& InstallEdidActive(Platform& platform, std::vector<std::uint8_t> edid,
                              std::optional<std::uint32_t> size_of_edid, bool null_edid) {
  auto& active = KeepWithPlatform(platform, std::make_unique<EdidActive>(std::move(edid), size_of_edid, null_edid));
  platform.handles().Install(&active.handle_, EFI_EDID_ACTIVE_PROTOCOL_GUID, active.protocol(), "platform");
  return active;
}

}  // namespace dxesim::standins

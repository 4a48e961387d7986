// The integrated graphics function (bus 0, device 2, function 0) as a board
// sets it up: class code, command byte and a 64-bit memory BAR at 0x18 that
// decodes an aperture in the hardware model, whose first bytes are the
// frame buffer the board maps. The rest of the aperture is memory the board
// does not have: the first write there is a platform fault naming the image
// (later ones are only counted), never a write into other memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dxesim/hardware.h"

namespace dxesim::standins {

class FrameBufferDevice : public MmioDevice {
 public:
  // What the firmware's logo left on the screen, so a clear shows.
  static constexpr std::uint8_t kInitialPattern = 0x5A;

  FrameBufferDevice(Platform& platform, std::uint64_t base, std::uint64_t mapped_bytes);
  std::uint64_t Read(std::uint64_t offset, unsigned width) override;
  void Write(std::uint64_t offset, unsigned width, std::uint64_t value) override;

  std::uint64_t mapped_bytes() const { return mapped_bytes_; }
  // Bytes that software set to 0, and writes that fell outside the mapped
  // frame buffer.
  std::uint64_t cleared_bytes() const { return cleared_bytes_; }
  std::uint64_t stray_writes() const { return stray_writes_; }
  // Offsets past the mapped bytes throw std::out_of_range.
  std::uint8_t Byte(std::uint64_t offset) const;

 private:
  Platform& platform_;
  std::uint64_t base_;
  std::uint64_t mapped_bytes_;
  // Made at the first write; until then every byte holds kInitialPattern
  // (most boots never draw, and a board maps megabytes).
  std::vector<std::uint8_t> pixels_;
  std::uint64_t cleared_bytes_ = 0;
  std::uint64_t stray_writes_ = 0;
};

struct GraphicsDescription {
  std::uint32_t class_code = 0x030000;  // VGA-compatible display controller
  std::uint8_t command = 0x07;          // I/O, memory and bus-master enable
  std::uint64_t bar = 0x80000000;       // memory base of the BAR (64-bit, prefetchable)
  std::uint64_t aperture_bytes = 0x10000000;
  std::uint64_t frame_buffer_bytes = 0x01000000;  // mapped at the start of the aperture
};

// Sets up the function's registers (the function is added when the board
// has none) and attaches the aperture at the BAR (none when bar is 0 or the
// aperture is empty). Adds "frame_buffer" to summary.json. Returns the
// frame buffer, or null when none was attached.
FrameBufferDevice* InstallIntegratedGraphics(Platform& platform, const GraphicsDescription& graphics);

}  // namespace dxesim::standins

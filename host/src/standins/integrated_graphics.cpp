/*
 * Models a graphics device at bus 0, device 2: its PCI configuration registers and a memory-mapped
 * frame buffer behind its BAR. Installation fills the registers first and attaches the frame
 * buffer only if a BAR and an aperture are given. The device then tracks zero bytes written and
 * accesses beyond the mapped size, and a report section exposes those totals.
 */
#include "dxesim/standins/integrated_graphics.h"

#include <algorithm>
#include <stdexcept>

#include "dxesim/hex_text.h"
#include "dxesim/report_sections.h"

namespace dxesim::standins {
namespace {

constexpr std::uint8_t kGraphicsDevice = 2;
constexpr std::uint16_t kCommand = 0x04;
constexpr std::uint16_t kRevisionAndClass = 0x08;
constexpr std::uint16_t kBarLow = 0x18;
constexpr std::uint16_t kBarHigh = 0x1C;
// Memory BAR type bits: 64-bit (bits 2:1 = 2), prefetchable (bit 3).
constexpr std::uint32_t kBar64Prefetchable = 0x0C;

}  // namespace

FrameBufferDevice::FrameBufferDevice(Platform& platform, std::uint64_t base, std::uint64_t mapped_bytes)
    : platform_(platform), base_(base), mapped_bytes_(mapped_bytes) {}

std::uint8_t FrameBufferDevice::Byte(std::uint64_t offset) const {
  // Direct callers get an exception past the end, whereas Read checks its range first and returns
  // all ones.
  if (offset >= mapped_bytes_)
    throw std::out_of_range("frame-buffer offset " + HexText(offset) + " past the " + HexText(mapped_bytes_) +
                            " mapped bytes");
  // Until the first write inside the mapped range there is no pixel storage, and every byte reads
  // as the initial pattern.
  return pixels_.empty() ? kInitialPattern : pixels_[offset];
}

std::uint64_t FrameBufferDevice::Read(std::uint64_t offset, unsigned width) {
  if (offset + width > mapped_bytes_) return ~std::uint64_t(0);
  std::uint64_t value = 0;
  // Bytes are joined in little-endian order: 11 at the offset and 22 after it read as 0x2211.
  for (unsigned i = 0; i < width; ++i) value |= std::uint64_t{Byte(offset + i)} << (8 * i);
  return value;
}

void FrameBufferDevice::Write(std::uint64_t offset, unsigned width, std::uint64_t value) {
  if (offset + width > mapped_bytes_) {
    // Each stray write is counted, but only the first records a fault, so a runaway clear loop
    // does not flood the log. An access that straddles the end counts as stray as a whole.
    if (stray_writes_++ == 0) {
      // The device is reached from the hardware model, so the image is the
      // nearest one on the stack.
      ServiceCall call("MmioWrite", nullptr);
      platform_.faults().Record(call.Requester(), "MmioWrite",
                                "frame-buffer write at " + HexText(base_ + offset) + " past the " +
                                    HexText(mapped_bytes_) + " bytes the board maps at " + HexText(base_) +
                                    " (later stray writes are only counted)");
    }
    return;
  }
  // Allocated on the first write and filled with the pattern, so untouched bytes keep reading as
  // before.
  if (pixels_.empty()) pixels_.assign(mapped_bytes_, kInitialPattern);
  std::copy_n(reinterpret_cast<const std::uint8_t*>(&value), width, pixels_.data() + offset);
  // Counts zero bytes written, not distinct pixels: clearing the same place twice counts twice. A
  // 4-byte write of 0x00FF0000 adds 3.
  for (unsigned i = 0; i < width; ++i) cleared_bytes_ += ((value >> (8 * i)) & 0xFF) == 0 ? 1 : 0;
}

FrameBufferDevice* InstallIntegratedGraphics(Platform& platform, const GraphicsDescription& graphics) {
  HardwareModel& hw = platform.hardware();
  PciFunction* function = hw.FindPciFunction(0, kGraphicsDevice, 0);
  if (function == nullptr) function = &hw.AddPciFunction(0, kGraphicsDevice, 0);
  // Keeps the revision in the low byte and puts the class code in the upper 24 bits: class
  // 0x030000 with revision 5 becomes 0x03000005.
  function->SetDword(kRevisionAndClass, (function->Dword(kRevisionAndClass) & 0xFF) | graphics.class_code << 8);
  function->SetByte(kCommand, graphics.command);
  // The type bits are added only to an assigned BAR: 0xC0000000 becomes 0xC000000C, while 0 stays
  // 0.
  function->SetDword(kBarLow, std::uint32_t(graphics.bar) | (graphics.bar != 0 ? kBar64Prefetchable : 0));
  function->SetDword(kBarHigh, std::uint32_t(graphics.bar >> 32));
  // The registers are already written, so the PCI function exists even when there is no frame
  // buffer and null is returned.
  if (graphics.bar == 0 || graphics.aperture_bytes == 0) return nullptr;
  // Smaller is allowed: accesses between the frame buffer's end and the aperture's end still reach
  // the device, which treats them as out of range.
  if (graphics.frame_buffer_bytes > graphics.aperture_bytes)
    throw std::invalid_argument("the frame buffer is larger than the graphics aperture");
  auto device = std::make_shared<FrameBufferDevice>(platform, graphics.bar, graphics.frame_buffer_bytes);
  hw.AttachMmio(graphics.bar, graphics.aperture_bytes, device, /*traced=*/false);
  // The lambda shares ownership of the device, so the totals can be read when the report is
  // produced.
  AddReportSection(platform, "frame_buffer", [device] {
    return nlohmann::json{{"mapped_bytes", device->mapped_bytes()},
                          {"cleared_bytes", device->cleared_bytes()},
                          {"stray_writes", device->stray_writes()}};
  });
  // A non-owning pointer; the caller must not delete it.
  return device.get();
}

}  // namespace dxesim::standins

/*
 * Models the 4 KiB configuration space of one PCI function as little-endian bytes. The Set methods
 * and Byte, Word and Dword check the range and throw, and the setters ignore the write masks.
 * ConfigRead and ConfigWrite tolerate accesses past the end instead, and ConfigWrite applies the
 * masks before calling the hook. Both paths meet in Stored and Store, which split the space into a
 * header array and an extended part allocated on first need.
 */
#include <stdexcept>
#include <string>

#include "dxesim/hardware.h"

namespace dxesim {
namespace {

// Bytes of the type 0 and type 1 headers that identify the function and
// that software cannot change.
constexpr std::uint16_t kReadOnlyIdentification[] = {
    0x00, 0x01, 0x02, 0x03,  // vendor ID, device ID
    0x08, 0x09, 0x0A, 0x0B,  // revision ID, class code
    0x0E,                    // header type
};

// The mask of a byte whose mask was never set: the identification bytes
// are read-only, every other byte writable.
std::uint8_t DefaultWriteMask(std::size_t offset) {
  for (std::uint16_t read_only : kReadOnlyIdentification)
    if (offset == read_only) return 0;
  return 0xFF;
}

// The last valid offset depends on the width: four bytes may start at 0xFFC, but at 0xFFD they
// would end at 0x1001, past 0x1000.
void CheckRange(std::uint16_t offset, unsigned width) {
  if (std::size_t(offset) + width > PciFunction::kConfigSize)
    throw std::out_of_range("PCI configuration offset " + std::to_string(offset) + " (width " +
                            std::to_string(width) + ") is past the 4 KiB space");
}

}  // namespace

PciFunction::PciFunction(std::uint8_t bus, std::uint8_t device, std::uint8_t function)
    : bus_(bus), device_(device), function_(function) {}

std::uint8_t PciFunction::Stored(std::size_t offset) const {
  if (offset < kHeaderSize) return header_[offset];
  // Without an extended part its bytes read as 0, so reading does not allocate.
  return extended_ ? (*extended_)[offset - kHeaderSize] : 0;
}

void PciFunction::Store(std::size_t offset, std::uint8_t value) {
  if (offset < kHeaderSize) {
    header_[offset] = value;
    return;
  }
  if (!extended_) {
    if (value == 0) return;  // what the space already reads
    extended_ = std::make_unique<ExtendedSpace>();
  }
  (*extended_)[offset - kHeaderSize] = value;
}

PciFunction& PciFunction::SetIds(std::uint16_t vendor_id, std::uint16_t device_id) {
  SetWord(0x00, vendor_id);
  return SetWord(0x02, device_id);
}

PciFunction& PciFunction::SetByte(std::uint16_t offset, std::uint8_t value) {
  CheckRange(offset, 1);
  Store(offset, value);
  return *this;
}

PciFunction& PciFunction::SetWord(std::uint16_t offset, std::uint16_t value) {
  CheckRange(offset, 2);
  // Lowest byte first: 0x1234 at offset 0 stores 0x34 at 0 and 0x12 at 1.
  for (unsigned i = 0; i < 2; ++i) Store(offset + i, std::uint8_t(value >> (8 * i)));
  return *this;
}

PciFunction& PciFunction::SetDword(std::uint16_t offset, std::uint32_t value) {
  CheckRange(offset, 4);
  for (unsigned i = 0; i < 4; ++i) Store(offset + i, std::uint8_t(value >> (8 * i)));
  return *this;
}

std::uint8_t PciFunction::Byte(std::uint16_t offset) const {
  CheckRange(offset, 1);
  return Stored(offset);
}

std::uint16_t PciFunction::Word(std::uint16_t offset) const {
  CheckRange(offset, 2);
  return std::uint16_t(Stored(offset) | Stored(offset + 1) << 8);
}

std::uint32_t PciFunction::Dword(std::uint16_t offset) const {
  CheckRange(offset, 4);
  std::uint32_t value = 0;
  // Widened before the shift, since a byte promoted to a signed int could reach the sign bit at
  // 24.
  for (unsigned i = 0; i < 4; ++i) value |= std::uint32_t(Stored(offset + i)) << (8 * i);
  return value;
}

PciFunction& PciFunction::SetWriteMask(std::uint16_t offset, std::uint8_t mask) {
  CheckRange(offset, 1);
  if (!write_masks_) {
    if (mask == DefaultWriteMask(offset)) return *this;
    write_masks_ = std::make_unique<WriteMasks>();
    // Once the table exists MaskAt reads nothing else, so every entry needs its default before one
    // is changed.
    for (std::size_t at = 0; at < kConfigSize; ++at) (*write_masks_)[at] = DefaultWriteMask(at);
  }
  (*write_masks_)[offset] = mask;
  return *this;
}

std::uint8_t PciFunction::WriteMask(std::uint16_t offset) const {
  CheckRange(offset, 1);
  return MaskAt(offset);
}

std::uint8_t PciFunction::MaskAt(std::size_t offset) const {
  return write_masks_ ? (*write_masks_)[offset] : DefaultWriteMask(offset);
}

PciFunction& PciFunction::SetWriteHook(WriteHook hook) {
  hook_ = std::move(hook);
  return *this;
}

std::uint32_t PciFunction::ConfigRead(std::uint16_t offset, unsigned width) const {
  std::uint32_t value = 0;
  for (unsigned i = 0; i < width; ++i) {
    std::size_t at = std::size_t(offset) + i;
    // Bytes past the end read as 0xFF: four bytes at 0xFFE give 0xFFFF in the upper half. The
    // width must not exceed 4, the size of the result.
    std::uint8_t byte = at < kConfigSize ? Stored(at) : 0xFF;
    value |= std::uint32_t(byte) << (8 * i);
  }
  return value;
}

void PciFunction::ConfigWrite(std::uint16_t offset, unsigned width, std::uint32_t value) {
  for (unsigned i = 0; i < width; ++i) {
    std::size_t at = std::size_t(offset) + i;
    if (at >= kConfigSize) break;
    auto byte = std::uint8_t(value >> (8 * i));
    const std::uint8_t mask = MaskAt(at);
    // Mask bits that are 1 take the new value, the others stay: 0xA5 stored, mask 0x0F and 0x3C
    // written give 0xAC.
    Store(at, std::uint8_t((Stored(at) & ~mask) | (byte & mask)));
  }
  // The hook runs after the bytes are stored, so it sees the new contents, but it receives the
  // value as written, before masking. It also runs when the masks blocked every bit.
  if (hook_) hook_(*this, offset, width, value);
}

}  // namespace dxesim

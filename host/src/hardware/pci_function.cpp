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

void CheckRange(std::uint16_t offset, unsigned width) {
  if (std::size_t(offset) + width > PciFunction::kConfigSize)
    throw std::out_of_range("PCI configuration offset " + std::to_string(offset) + " (width " +
                            std::to_string(width) + ") is past the 4 KiB space");
}

}  // namespace

PciFunction::PciFunction(std::uint8_t bus, std::uint8_t device, std::uint8_t function)
    : bus_(bus), device_(device), function_(function) {
  write_mask_.fill(0xFF);
  for (std::uint16_t offset : kReadOnlyIdentification) write_mask_[offset] = 0;
}

PciFunction& PciFunction::SetIds(std::uint16_t vendor_id, std::uint16_t device_id) {
  SetWord(0x00, vendor_id);
  return SetWord(0x02, device_id);
}

PciFunction& PciFunction::SetByte(std::uint16_t offset, std::uint8_t value) {
  CheckRange(offset, 1);
  config_[offset] = value;
  return *this;
}

PciFunction& PciFunction::SetWord(std::uint16_t offset, std::uint16_t value) {
  CheckRange(offset, 2);
  for (unsigned i = 0; i < 2; ++i) config_[offset + i] = std::uint8_t(value >> (8 * i));
  return *this;
}

PciFunction& PciFunction::SetDword(std::uint16_t offset, std::uint32_t value) {
  CheckRange(offset, 4);
  for (unsigned i = 0; i < 4; ++i) config_[offset + i] = std::uint8_t(value >> (8 * i));
  return *this;
}

std::uint8_t PciFunction::Byte(std::uint16_t offset) const {
  CheckRange(offset, 1);
  return config_[offset];
}

std::uint16_t PciFunction::Word(std::uint16_t offset) const {
  CheckRange(offset, 2);
  return std::uint16_t(config_[offset] | config_[offset + 1] << 8);
}

std::uint32_t PciFunction::Dword(std::uint16_t offset) const {
  CheckRange(offset, 4);
  std::uint32_t value = 0;
  for (unsigned i = 0; i < 4; ++i) value |= std::uint32_t(config_[offset + i]) << (8 * i);
  return value;
}

PciFunction& PciFunction::SetWriteMask(std::uint16_t offset, std::uint8_t mask) {
  CheckRange(offset, 1);
  write_mask_[offset] = mask;
  return *this;
}

std::uint8_t PciFunction::WriteMask(std::uint16_t offset) const {
  CheckRange(offset, 1);
  return write_mask_[offset];
}

PciFunction& PciFunction::SetWriteHook(WriteHook hook) {
  hook_ = std::move(hook);
  return *this;
}

std::uint32_t PciFunction::ConfigRead(std::uint16_t offset, unsigned width) const {
  std::uint32_t value = 0;
  for (unsigned i = 0; i < width; ++i) {
    std::size_t at = std::size_t(offset) + i;
    std::uint8_t byte = at < kConfigSize ? config_[at] : 0xFF;
    value |= std::uint32_t(byte) << (8 * i);
  }
  return value;
}

void PciFunction::ConfigWrite(std::uint16_t offset, unsigned width, std::uint32_t value) {
  for (unsigned i = 0; i < width; ++i) {
    std::size_t at = std::size_t(offset) + i;
    if (at >= kConfigSize) break;
    auto byte = std::uint8_t(value >> (8 * i));
    config_[at] = std::uint8_t((config_[at] & ~write_mask_[at]) | (byte & write_mask_[at]));
  }
  if (hook_) hook_(*this, offset, width, value);
}

}  // namespace dxesim

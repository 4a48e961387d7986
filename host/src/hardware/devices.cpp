// Ready-made devices: the port latch, the I/O APIC and the register file.
#include <stdexcept>
#include <string>

#include "dxesim/hardware.h"

namespace dxesim {
namespace {

// Width 8 is handled apart because shifting a 64-bit value by 64 is undefined. Width 2 gives
// 0xFFFF.
std::uint64_t WidthMask(unsigned width) { return width >= 8 ? ~std::uint64_t(0) : (std::uint64_t(1) << (8 * width)) - 1; }

// Redirection-entry bits software may write: vector, delivery mode,
// destination mode, polarity, trigger mode and mask in the low half
// (delivery status, bit 12, and remote IRR, bit 14, are read-only), the
// destination field in the high half.
constexpr std::uint32_t kRedirectionLowWritable = 0x0001AFFF;
// Just the top byte of the high half can be changed by software.
constexpr std::uint32_t kRedirectionHighWritable = 0xFF000000;
constexpr unsigned kIoApicIdShift = 24;
constexpr std::uint32_t kIoApicIdMask = 0x0F;
constexpr unsigned kMaxEntryShift = 16;
// Redirection registers are 0x10-0xFF: at most 120 entries.
constexpr unsigned kMaxIoApicInputs = (0x100 - IoApicDevice::kRedirectionTable) / 2;

}  // namespace

PortDevice::~PortDevice() = default;
MmioDevice::~MmioDevice() = default;

// --- LatchPortDevice ------------------------------------------------------------

std::uint32_t LatchPortDevice::Read(std::uint16_t port, unsigned width) {
  return std::uint32_t(Value(port) & WidthMask(width));
}

// Each port number has its own value: a wide write does not spread to the neighbouring ports, and
// a narrow one replaces the whole stored value, with the upper bits becoming zero.
void LatchPortDevice::Write(std::uint16_t port, unsigned width, std::uint32_t value) {
  values_[port] = std::uint32_t(value & WidthMask(width));
  ++writes_;
}

// A port that has not been written reports the initial value, and looking it up does not create an
// entry.
std::uint32_t LatchPortDevice::Value(std::uint16_t port) const {
  auto it = values_.find(port);
  return it == values_.end() ? initial_ : it->second;
}

// --- IoApicDevice -----------------------------------------------------------------

IoApicDevice::IoApicDevice(std::uint8_t id, unsigned inputs, std::uint8_t version)
    : id_(id), version_(version), redirection_(inputs, kRedirectionMasked) {
  if (id > kIoApicIdMask) throw std::invalid_argument("I/O APIC ID " + std::to_string(id) + " needs more than 4 bits");
  // Zero inputs must be refused because the version register reports the count minus one, which
  // would wrap.
  if (inputs == 0 || inputs > kMaxIoApicInputs)
    throw std::invalid_argument("I/O APIC with " + std::to_string(inputs) + " inputs");
}

// The registers are reached indirectly: a write to the select register picks an index, and the
// data window then reads or writes the register at that index.
std::uint64_t IoApicDevice::Read(std::uint64_t offset, unsigned width) {
  if (offset == kIoRegSel) return select_ & WidthMask(width);
  if (offset == kIoWin) return Register(select_) & WidthMask(width);
  return 0;
}

void IoApicDevice::Write(std::uint64_t offset, unsigned width, std::uint64_t value) {
  if (offset == kIoRegSel) {
    select_ = std::uint8_t(value);
  } else if (offset == kIoWin) {
    // A narrower write replaces only its own bytes of the register.
    auto mask = std::uint32_t(WidthMask(width));
    // Merging with the current value keeps the other bytes. A one-byte write of 0x31 to a low half
    // holding 0x00010000 passes on 0x00010031.
    WriteRegister(select_, (Register(select_) & ~mask) | (std::uint32_t(value) & mask));
  }
  // The EOI register (+0x40) and the rest of the window: no effect modelled.
}

std::uint32_t IoApicDevice::Register(std::uint8_t index) const {
  switch (index) {
    case kIdRegister:
    case kArbitrationRegister:
      return std::uint32_t(id_) << kIoApicIdShift;
    case kVersionRegister:
      // The upper field holds the highest entry number, not the count: 24 inputs with version 0x20
      // read as 0x00170020.
      return version_ | std::uint32_t(redirection_.size() - 1) << kMaxEntryShift;
    default:
      break;
  }
  if (index < kRedirectionTable) return 0;
  // Each entry takes two indexes, low half first, so index 0x13 is the high half of entry 1.
  unsigned entry = (index - kRedirectionTable) / 2;
  if (entry >= redirection_.size()) return 0;
  bool high = (index - kRedirectionTable) % 2 != 0;
  return std::uint32_t(high ? redirection_[entry] >> 32 : redirection_[entry]);
}

void IoApicDevice::WriteRegister(std::uint8_t index, std::uint32_t value) {
  if (index == kIdRegister) {
    // Changing the ID also changes what the arbitration register reads, as both are built from
    // this field.
    id_ = std::uint8_t((value >> kIoApicIdShift) & kIoApicIdMask);
    return;
  }
  if (index < kRedirectionTable) return;  // version and arbitration are read-only
  unsigned entry = (index - kRedirectionTable) / 2;
  if (entry >= redirection_.size()) return;
  std::uint64_t& e = redirection_[entry];
  if ((index - kRedirectionTable) % 2 == 0) {
    auto low = std::uint32_t(e);
    // Read-only bits keep their old state whatever is written: 0xFFFFFFFF over 0x00010000 stores
    // 0x0001AFFF.
    low = (low & ~kRedirectionLowWritable) | (value & kRedirectionLowWritable);
    e = (e & 0xFFFFFFFF00000000ULL) | low;
  } else {
    auto high = std::uint32_t(e >> 32);
    high = (high & ~kRedirectionHighWritable) | (value & kRedirectionHighWritable);
    e = (e & 0xFFFFFFFFULL) | std::uint64_t(high) << 32;
  }
}

// An input number beyond the table throws std::out_of_range, unlike the register path, which reads
// zero there.
std::uint64_t IoApicDevice::RedirectionEntry(unsigned input) const { return redirection_.at(input); }

// --- RegisterFileDevice -------------------------------------------------------------

void RegisterFileDevice::Set(std::uint64_t offset, std::uint32_t value) {
  // Values are keyed by the offset of their doubleword. An unaligned key would never be found,
  // because Get rounds its offset down.
  if (offset % 4 != 0) throw std::invalid_argument("register offset " + std::to_string(offset) + " is not 4-byte aligned");
  registers_[offset] = value;
}

std::uint32_t RegisterFileDevice::Get(std::uint64_t offset) const {
  auto it = registers_.find(offset & ~std::uint64_t(3));
  return it == registers_.end() ? unset_ : it->second;
}

// Gathers the value byte by byte, so unaligned and wide reads may cross registers. Four bytes at
// offset 6 take the upper half of the register at 4 and the lower half of the one at 8.
std::uint64_t RegisterFileDevice::Read(std::uint64_t offset, unsigned width) {
  std::uint64_t value = 0;
  for (unsigned i = 0; i < width; ++i) {
    std::uint64_t at = offset + i;
    std::uint64_t byte = (Get(at) >> (8 * (at % 4))) & 0xFF;
    value |= byte << (8 * i);
  }
  return value;
}

void RegisterFileDevice::Write(std::uint64_t offset, unsigned width, std::uint64_t value) {
  for (unsigned i = 0; i < width; ++i) {
    std::uint64_t at = offset + i;
    std::uint64_t reg = at & ~std::uint64_t(3);
    unsigned shift = unsigned(8 * (at % 4));
    // Starting from Get means that the untouched bytes of a register not yet set take the unset
    // value rather than zero.
    std::uint32_t current = Get(reg);
    current = (current & ~(0xFFu << shift)) | std::uint32_t((value >> (8 * i)) & 0xFF) << shift;
    registers_[reg] = current;
  }
}

}  // namespace dxesim

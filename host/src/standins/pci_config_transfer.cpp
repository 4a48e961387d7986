/*
 * Turns a UEFI PCI width value into an access size plus a FIFO or fill form, then moves data
 * between a caller's buffer and a modelled function's configuration space one element at a time. A
 * caller gets the shape first, uses it to work out the register span and the buffer bytes, checks
 * both, and only then runs the transfer, which does no bounds checking itself.
 */
#include "pci_config_transfer.h"

#include <cstring>

namespace dxesim::standins {
namespace {

constexpr unsigned kWidthsPerForm = 4;  // 8, 16, 32 and 64 bits
constexpr unsigned kDwordBytes = 4;

std::uint64_t ReadUnit(PciFunction* f, std::uint16_t offset, unsigned size) {
  // Eight bytes need their own all-ones value because shifting a 64-bit one by 64 is undefined; a
  // size of 2 gives 0xFFFF.
  if (f == nullptr) return size == 8 ? ~0ULL : (1ULL << (8 * size)) - 1;
  if (size <= kDwordBytes) return f->ConfigRead(offset, size);
  // ConfigRead is asked for at most four bytes, so a 64-bit read is two dword reads, low half
  // first.
  return std::uint64_t(f->ConfigRead(offset, kDwordBytes)) |
         std::uint64_t(f->ConfigRead(std::uint16_t(offset + kDwordBytes), kDwordBytes)) << 32;
}

void WriteUnit(PciFunction* f, std::uint16_t offset, unsigned size, std::uint64_t value) {
  if (f == nullptr) return;
  if (size <= kDwordBytes) {
    f->ConfigWrite(offset, size, std::uint32_t(value));
    return;
  }
  f->ConfigWrite(offset, kDwordBytes, std::uint32_t(value));
  f->ConfigWrite(std::uint16_t(offset + kDwordBytes), kDwordBytes, std::uint32_t(value >> 32));
}

}  // namespace

std::optional<PciTransferShape> TransferShape(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH width, unsigned widest) {
  if (width >= EfiPciWidthMaximum) return std::nullopt;
  // Widths come in groups of four: value 6 gives form 1 (FIFO) and size 1 << 2 = 4 bytes.
  const unsigned form = unsigned(width) / kWidthsPerForm;
  const unsigned size = 1u << (unsigned(width) % kWidthsPerForm);
  if (size > widest) return std::nullopt;
  return PciTransferShape{size, form == 1, form == 2};
}

std::uint64_t TransferSpan(const PciTransferShape& shape, UINTN count) {
  if (count == 0) return 0;
  // FIFO accesses stay on one register, so four 2-byte accesses span 2 bytes there and 8 in the
  // other forms.
  return shape.address_fixed ? shape.size : std::uint64_t(shape.size) * count;
}

std::uint64_t TransferBufferBytes(const PciTransferShape& shape, UINTN count) {
  if (count == 0) return 0;
  return shape.buffer_fixed ? shape.size : std::uint64_t(shape.size) * count;
}

void TransferConfig(HardwareModel& hw, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                    std::uint16_t offset, const PciTransferShape& shape, UINTN count, void* buffer, bool write) {
  PciFunction* f = hw.FindPciFunction(bus, device, function);
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  for (UINTN i = 0; i < count; ++i) {
    const auto at = std::uint16_t(offset + (shape.address_fixed ? 0 : i * shape.size));
    std::uint8_t* element = bytes + (shape.buffer_fixed ? 0 : i * shape.size);
    std::uint64_t value = 0;
    if (write) {
      std::memcpy(&value, element, shape.size);
      WriteUnit(f, at, shape.size, value);
    } else {
      value = ReadUnit(f, at, shape.size);
      std::memcpy(element, &value, shape.size);
    }
  }
}

}  // namespace dxesim::standins

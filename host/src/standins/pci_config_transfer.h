// Configuration-space transfers of the PCI stand-ins (root bridge I/O and
// PCI I/O): one width, a count, and the normal, FIFO and fill forms of the
// width enumeration, reaching the hardware model's configuration space.
#pragma once

#include <cstdint>
#include <optional>

#include "dxesim/hardware.h"
#include "uefi/protocols/pci_root_bridge_io.h"

namespace dxesim::standins {

struct PciTransferShape {
  unsigned size;  // bytes of one access: 1, 2, 4 or 8
  bool address_fixed;  // FIFO: every access at the same register
  bool buffer_fixed;   // fill: every access from the same buffer element
};

// The shape of `width`, or none when the width is not valid or wider than
// `widest` bytes.
std::optional<PciTransferShape> TransferShape(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH width, unsigned widest);

// Bytes of configuration space a transfer covers from its first register.
std::uint64_t TransferSpan(const PciTransferShape& shape, UINTN count);
// Bytes of the caller's buffer a transfer reads or writes.
std::uint64_t TransferBufferBytes(const PciTransferShape& shape, UINTN count);

// Runs the transfer; the caller has checked that the span lies inside the
// 4 KiB space and the buffer is the caller's. Absent functions read all ones
// and drop writes.
void TransferConfig(HardwareModel& hw, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                    std::uint16_t offset, const PciTransferShape& shape, UINTN count, void* buffer, bool write);

}  // namespace dxesim::standins

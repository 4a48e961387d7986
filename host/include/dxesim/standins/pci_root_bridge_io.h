// Stand-in for the PCI host bridge driver's EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL:
// one instance per root bridge of the board, on a handle of its own with an
// ACPI device path (PNP0A03, UID = the root bridge's index).
//
// - Pci.Read / Pci.Write take the root-bridge address form (bus << 24 |
//   device << 16 | function << 8 | register; a nonzero upper 32 bits is the
//   extended register) and every width of the enumeration (8 to 64 bits,
//   normal, FIFO and fill), reaching the hardware model's configuration
//   space. A bus outside the root bridge's range, a device above 31, a
//   function above 7, an access not aligned to its width, a transfer running
//   past the 4 KiB space, a null or foreign buffer: EFI_INVALID_PARAMETER.
// - Configuration hands out the root bridge's ACPI QWORD address-space
//   descriptors (bus range, I/O, memory, prefetchable memory; empty ranges
//   left out) ended by an End Tag, in memory the stand-in owns.
// - GetAttributes answers the supported and current attributes.
// - The members that move data outside configuration space (PollMem, PollIo,
//   Mem, Io, CopyMem, Map, Unmap, AllocateBuffer, FreeBuffer) and
//   SetAttributes answer EFI_UNSUPPORTED; Flush has nothing to flush and
//   succeeds.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dxesim/platform.h"
#include "uefi/device_path.h"
#include "uefi/protocols/pci_root_bridge_io.h"

namespace dxesim::standins {

// An address range of a root bridge; length 0 means the bridge has none.
struct PciRootBridgeRange {
  std::uint64_t base = 0;
  std::uint64_t length = 0;
};

struct PciRootBridgeDescription {
  std::uint32_t segment = 0;
  std::uint8_t bus_first = 0, bus_last = 0x7F;
  PciRootBridgeRange io, memory, prefetchable_memory;
  std::uint64_t supported_attributes = 0;
  std::uint64_t attributes = 0;
};

// The descriptor list Configuration hands out for `description`.
std::vector<std::uint8_t> RootBridgeDescriptors(const PciRootBridgeDescription& description);

class PciRootBridgeIo {
 public:
  explicit PciRootBridgeIo(const PciRootBridgeDescription& description);
  PciRootBridgeIo(const PciRootBridgeIo&) = delete;
  PciRootBridgeIo& operator=(const PciRootBridgeIo&) = delete;
  // The stand-in behind an installed instance; null for any other pointer.
  static PciRootBridgeIo* FromProtocol(Platform& platform, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* protocol);

  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* protocol() { return &instance_.protocol; }
  EFI_HANDLE handle() const { return handle_; }
  const PciRootBridgeDescription& description() const { return description_; }
  // The handle's device path: ACPI(PNP0A03, index), End.
  const EFI_DEVICE_PATH_PROTOCOL* device_path() const { return &path_.acpi.Header; }

  // Hands out exactly these bytes from Configuration from now on, in a
  // block of exactly their size (for callers given a malformed list).
  void SetConfigurationBytes(const std::vector<std::uint8_t>& bytes);
  // Pci.Read answers this status when it is an error.
  void FailPciReadsWith(EFI_STATUS status) { fail_reads_with_ = status; }
  unsigned configuration_calls() const { return configuration_calls_; }

 private:
  friend struct PciRootBridgeIoServices;
  friend PciRootBridgeIo& InstallPciRootBridgeIo(Platform&, const PciRootBridgeDescription&, std::uint32_t);
  struct Instance {
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL protocol;
    PciRootBridgeIo* self;
  };
  struct __attribute__((packed)) Path {
    ACPI_HID_DEVICE_PATH acpi;
    EFI_END_DEVICE_PATH end;
  };
  Instance instance_{};
  Path path_{};
  EFI_HANDLE handle_ = nullptr;
  PciRootBridgeDescription description_;
  std::unique_ptr<std::uint8_t[]> descriptors_;
  std::size_t descriptors_size_ = 0;
  EFI_STATUS fail_reads_with_ = EFI_SUCCESS;
  unsigned configuration_calls_ = 0;
};

// Installs the device path and the protocol on a new handle (protocol
// notifications run). `index` is the root bridge's UID in its device path.
PciRootBridgeIo& InstallPciRootBridgeIo(Platform& platform, const PciRootBridgeDescription& description,
                                        std::uint32_t index);

}  // namespace dxesim::standins

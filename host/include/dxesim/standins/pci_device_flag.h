// Stand-in for a platform driver's PCI_DEVICE_FLAG_PROTOCOL instance: the
// device's EFI_PCI_IO_PROTOCOL and the flag byte the south bridge decides.
#pragma once

#include <cstdint>
#include <vector>

#include "dxesim/platform.h"
#include "uefi/protocols/pci_device_flag.h"

namespace dxesim::standins {

class PciDeviceFlag {
 public:
  explicit PciDeviceFlag(EFI_PCI_IO_PROTOCOL* pci_io, std::uint8_t flag);
  PciDeviceFlag(const PciDeviceFlag&) = delete;
  PciDeviceFlag& operator=(const PciDeviceFlag&) = delete;

  PCI_DEVICE_FLAG_PROTOCOL* protocol() { return &protocol_; }
  EFI_HANDLE handle() const { return handle_; }
  std::uint8_t flag() const { return protocol_.Flag; }

 private:
  friend PciDeviceFlag& InstallPciDeviceFlag(Platform&, EFI_PCI_IO_PROTOCOL*, std::uint8_t);
  PCI_DEVICE_FLAG_PROTOCOL protocol_{};
  EFI_HANDLE handle_ = nullptr;
};

// Installs one instance on a new handle (protocol notifications run).
//   pci_io: the device's PCI I/O interface; null gives an instance without
//           one, as a faulty platform driver might install.
//   flag:   the flag byte's value before anyone decides it.
PciDeviceFlag& InstallPciDeviceFlag(Platform& platform, EFI_PCI_IO_PROTOCOL* pci_io, std::uint8_t flag = 0xFF);

// The instances installed on the platform, in order.
std::vector<PciDeviceFlag*> PciDeviceFlags(Platform& platform);

// The EFI_PCI_IO_PROTOCOL installed for bus/device/function (found with its
// GetLocation), or null.
EFI_PCI_IO_PROTOCOL* FindPciIo(Platform& platform, std::uint8_t bus, std::uint8_t device, std::uint8_t function);

}  // namespace dxesim::standins

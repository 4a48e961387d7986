// Stand-in for the PCI bus driver: at the boot phase the board chooses, it
// enumerates the functions behind the board's root bridges and gives each
// present one a handle with its PCI device path and EFI_PCI_IO_PROTOCOL.
//
// Enumeration, per root bridge in board order:
//   1. the root-bridge steps (work a bus driver does before it scans, such
//      as initialising the root hot-plug controllers), in the order added;
//   2. the scan: the root bus, then the secondary bus of every PCI-to-PCI
//      bridge found on a bus already reached; a function is present when
//      its vendor ID is not 0xFFFF;
// then one handle per present function in segment/bus/device/function
// order: EFI_DEVICE_PATH_PROTOCOL first, then EFI_PCI_IO_PROTOCOL (whose
// notifications the drivers watch); then the connect steps, per function.
//
// EFI_PCI_IO_PROTOCOL of a function:
// - Pci.Read / Pci.Write: widths of 8, 16 and 32 bits in the normal, FIFO
//   and fill forms, a count, an offset into the function's 4 KiB space.
//   Other widths or a null or foreign buffer: EFI_INVALID_PARAMETER; an
//   offset not aligned to the width or a transfer running past the space:
//   EFI_UNSUPPORTED.
// - GetLocation: segment, bus, device and function (all four outputs
//   required).
// - Attributes: Get and Supported answer 0 (nothing to enable); Set,
//   Enable and Disable accept only 0.
// - Flush succeeds; the members that move data through BARs or DMA answer
//   EFI_UNSUPPORTED; there is no option ROM.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "dxesim/platform.h"
#include "dxesim/standins/pci_root_bridge_io.h"
#include "uefi/protocols/pci_io.h"

namespace dxesim::standins {

class PciIoDevice {
 public:
  PciIoDevice(std::uint32_t segment, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
              std::vector<std::uint8_t> device_path);
  PciIoDevice(const PciIoDevice&) = delete;
  PciIoDevice& operator=(const PciIoDevice&) = delete;
  // The stand-in behind an installed instance; null for any other pointer.
  static PciIoDevice* FromProtocol(Platform& platform, EFI_PCI_IO_PROTOCOL* protocol);

  EFI_PCI_IO_PROTOCOL* protocol() { return &instance_.protocol; }
  EFI_HANDLE handle() const { return handle_; }
  std::uint32_t segment() const { return segment_; }
  std::uint8_t bus() const { return bus_; }
  std::uint8_t device() const { return device_; }
  std::uint8_t function() const { return function_; }
  const EFI_DEVICE_PATH_PROTOCOL* device_path() const {
    return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(device_path_.data());
  }
  std::size_t device_path_size() const { return device_path_.size(); }

  // Pci.Read answers this status when it is an error.
  void FailPciReadsWith(EFI_STATUS status) { fail_reads_with_ = status; }
  // GetLocation answers this status when it is an error.
  void FailGetLocationWith(EFI_STATUS status) { fail_location_with_ = status; }

 private:
  friend struct PciIoServices;
  friend class PciBusDriver;
  struct Instance {
    EFI_PCI_IO_PROTOCOL protocol;
    PciIoDevice* self;
  };
  Instance instance_{};
  EFI_HANDLE handle_ = nullptr;
  std::uint32_t segment_;
  std::uint8_t bus_, device_, function_;
  std::vector<std::uint8_t> device_path_;
  EFI_STATUS fail_reads_with_ = EFI_SUCCESS;
  EFI_STATUS fail_location_with_ = EFI_SUCCESS;
};

class PciBusDriver {
 public:
  using RootBridgeStep = std::function<void(Platform& platform, PciRootBridgeIo& root_bridge)>;

  explicit PciBusDriver(std::vector<PciRootBridgeIo*> root_bridges) : root_bridges_(std::move(root_bridges)) {}
  PciBusDriver(const PciBusDriver&) = delete;
  PciBusDriver& operator=(const PciBusDriver&) = delete;

  void AddRootBridgeStep(RootBridgeStep step) { steps_.push_back(std::move(step)); }
  // Work on each installed function once every handle is installed (where a
  // bus driver connects its children), in installation order.
  using ConnectStep = std::function<void(Platform& platform, PciIoDevice& device)>;
  void AddConnectStep(ConnectStep step) { connect_steps_.push_back(std::move(step)); }
  // The function's Pci.Read will answer this error from its installation on.
  void FailPciReadsOn(std::uint8_t bus, std::uint8_t device, std::uint8_t function, EFI_STATUS status) {
    read_failures_.push_back({bus, device, function, status});
  }

  // Runs the enumeration once; a second call does nothing.
  void Enumerate(Platform& platform);
  bool enumerated() const { return enumerated_; }

  // The functions found, in installation order.
  const std::vector<std::unique_ptr<PciIoDevice>>& devices() const { return devices_; }
  PciIoDevice* Find(std::uint8_t bus, std::uint8_t device, std::uint8_t function) const;

 private:
  void ScanRootBridge(Platform& platform, const PciRootBridgeIo& root,
                      std::vector<std::unique_ptr<PciIoDevice>>& found) const;

  std::vector<PciRootBridgeIo*> root_bridges_;
  std::vector<RootBridgeStep> steps_;
  std::vector<ConnectStep> connect_steps_;
  struct ReadFailure {
    std::uint8_t bus, device, function;
    EFI_STATUS status;
  };
  std::vector<ReadFailure> read_failures_;
  std::vector<std::unique_ptr<PciIoDevice>> devices_;
  bool enumerated_ = false;
};

// A bus driver over these root bridges, kept with the platform; nothing is
// installed until Enumerate.
PciBusDriver& AddPciBusDriver(Platform& platform, std::vector<PciRootBridgeIo*> root_bridges);

}  // namespace dxesim::standins

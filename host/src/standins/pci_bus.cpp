/*
 * Stands in for a PCI bus driver: it finds the functions behind the root bridges and publishes a
 * device path and a PCI I/O protocol for each. Enumerate runs the registered steps on a root
 * bridge, scans it, sorts what was found, installs the protocols and then runs the connect steps.
 * Scanning follows bridges by their secondary bus numbers, so those must be programmed beforehand.
 * Configuration reads and writes go through to the platform's hardware model; memory, I/O and DMA
 * members answer EFI_UNSUPPORTED.
 */
#include "dxesim/standins/pci_bus.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>

#include "dxesim/handles.h"
#include "dxesim/hardware.h"
#include "dxesim/standins/keep_alive.h"
#include "installed_instance.h"
#include "pci_config_transfer.h"

namespace dxesim::standins {
namespace {

constexpr unsigned kWidestAccess = 4;
// Reads from an empty slot return all ones, so this vendor ID means no function is there.
constexpr std::uint16_t kAbsentVendor = 0xFFFF;
constexpr std::uint16_t kClassCodeOffset = 0x0A;  // sub-class, then base class
constexpr std::uint16_t kSecondaryBusOffset = 0x19;
constexpr std::uint8_t kBridgeClass = 0x06;
constexpr std::uint8_t kPciToPciSubclass = 0x04;

// Base class 0x06 at 0x0B and sub-class 0x04 at 0x0A must both match, since other bridge kinds,
// such as host bridges, share the base class.
bool IsPciToPciBridge(const PciFunction& f) {
  return f.Byte(kClassCodeOffset + 1) == kBridgeClass && f.Byte(kClassCodeOffset) == kPciToPciSubclass;
}

// The root bridge's device path without its end node, then one PCI node per
// step, then the end node.
std::vector<std::uint8_t> FunctionPath(const PciRootBridgeIo& root, const std::vector<PCI_DEVICE_PATH>& steps) {
  const auto* start = reinterpret_cast<const std::uint8_t*>(root.device_path());
  // Takes exactly one ACPI node from the root bridge's path, so that path must start with one. A
  // function behind one bridge gets 12 + 6 + 6 + 4 = 28 bytes: ACPI node, two PCI nodes, end node.
  std::vector<std::uint8_t> path(start, start + sizeof(ACPI_HID_DEVICE_PATH));
  for (const PCI_DEVICE_PATH& node : steps) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&node);
    path.insert(path.end(), bytes, bytes + sizeof(node));
  }
  const EFI_END_DEVICE_PATH end{{END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_END_DEVICE_PATH), 0}}};
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&end);
  path.insert(path.end(), bytes, bytes + sizeof(end));
  return path;
}

}  // namespace

struct PciIoServices {
  using Protocol = EFI_PCI_IO_PROTOCOL;
  using Width = EFI_PCI_IO_PROTOCOL_WIDTH;

  // The stand-in behind This when This is an installed instance; else a
  // fault and null (This is never read through before that).
  static PciIoDevice* Self(const ServiceCall& call, Protocol* This) {
    if (!IsInstalledInstance(call, This, EFI_PCI_IO_PROTOCOL_GUID, "EFI_PCI_IO_PROTOCOL")) return nullptr;
    return reinterpret_cast<PciIoDevice::Instance*>(This)->self;
  }

  static EFI_STATUS Transfer(const char* service, const void* return_address, Protocol* This, Width width,
                             UINT32 offset, UINTN count, VOID* buffer, bool write) {
    ServiceCall call(service, return_address);
    PciIoDevice* self = Self(call, This);
    if (self == nullptr) return EFI_INVALID_PARAMETER;
    std::optional<PciTransferShape> shape = TransferShape(width, kWidestAccess);
    if (!shape || buffer == nullptr) return EFI_INVALID_PARAMETER;
    // The count is bounded before the span is worked out, which keeps that sum small. Alignment
    // goes by the access size: a 4-byte read at 0x42 leaves a remainder of 2 and is refused.
    if (offset % shape->size != 0 || count > PciFunction::kConfigSize ||
        std::uint64_t(offset) + TransferSpan(*shape, count) > PciFunction::kConfigSize)
      return EFI_UNSUPPORTED;
    const std::uint64_t bytes = TransferBufferBytes(*shape, count);
    if (bytes != 0 && !call.Usable(buffer, bytes, "Buffer")) return EFI_INVALID_PARAMETER;
    // The preset failure applies to reads alone, and after the arguments have passed, so bad
    // arguments still give their own status.
    if (!write && EFI_ERROR(self->fail_reads_with_)) return self->fail_reads_with_;
    TransferConfig(call.platform.hardware(), self->bus_, self->device_, self->function_, std::uint16_t(offset),
                   *shape, count, buffer, write);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI PciRead(Protocol* This, Width width, UINT32 offset, UINTN count, VOID* buffer) {
    return Transfer("EFI_PCI_IO_PROTOCOL.Pci.Read", __builtin_return_address(0), This, width, offset, count, buffer,
                    false);
  }
  static EFI_STATUS EFIAPI PciWrite(Protocol* This, Width width, UINT32 offset, UINTN count, VOID* buffer) {
    return Transfer("EFI_PCI_IO_PROTOCOL.Pci.Write", __builtin_return_address(0), This, width, offset, count, buffer,
                    true);
  }

  static EFI_STATUS EFIAPI GetLocation(Protocol* This, UINTN* segment, UINTN* bus, UINTN* device, UINTN* function) {
    ServiceCall call("EFI_PCI_IO_PROTOCOL.GetLocation", __builtin_return_address(0));
    PciIoDevice* self = Self(call, This);
    if (self == nullptr) return EFI_INVALID_PARAMETER;
    // All four pointers are checked before anything is written, so a refused call changes none of
    // the outputs.
    if (segment == nullptr || bus == nullptr || device == nullptr || function == nullptr)
      return EFI_INVALID_PARAMETER;
    if (!call.Usable(segment, sizeof(*segment), "SegmentNumber") || !call.Usable(bus, sizeof(*bus), "BusNumber") ||
        !call.Usable(device, sizeof(*device), "DeviceNumber") ||
        !call.Usable(function, sizeof(*function), "FunctionNumber"))
      return EFI_INVALID_PARAMETER;
    if (EFI_ERROR(self->fail_location_with_)) return self->fail_location_with_;
    *segment = self->segment_;
    *bus = self->bus_;
    *device = self->device_;
    *function = self->function_;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI Attributes(Protocol* This, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION operation,
                                      UINT64 attributes, UINT64* result) {
    ServiceCall call("EFI_PCI_IO_PROTOCOL.Attributes", __builtin_return_address(0));
    if (Self(call, This) == nullptr) return EFI_INVALID_PARAMETER;
    // The device claims no attributes: Get and Supported report 0, and changing them succeeds only
    // for an empty set.
    switch (operation) {
      case EfiPciIoAttributeOperationGet:
      case EfiPciIoAttributeOperationSupported:
        if (result == nullptr || !call.Usable(result, sizeof(*result), "Result")) return EFI_INVALID_PARAMETER;
        *result = 0;
        return EFI_SUCCESS;
      case EfiPciIoAttributeOperationSet:
      case EfiPciIoAttributeOperationEnable:
      case EfiPciIoAttributeOperationDisable:
        return attributes == 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
      default:
        return EFI_INVALID_PARAMETER;
    }
  }

  static EFI_STATUS EFIAPI Flush(Protocol* This) {
    ServiceCall call("EFI_PCI_IO_PROTOCOL.Flush", __builtin_return_address(0));
    // With no DMA modelled there is nothing to flush, so a valid This is enough.
    return Self(call, This) == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
  }

  // Members that move data through BARs or DMA: not modelled.
  static EFI_STATUS Unsupported(const char* service, const void* return_address, Protocol* This) {
    ServiceCall call(service, return_address);
    // Run for its fault on a bad This; the status does not depend on it.
    Self(call, This);
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI Poll(Protocol* This, Width, UINT8, UINT64, UINT64, UINT64, UINT64, UINT64*) {
    return Unsupported("EFI_PCI_IO_PROTOCOL.PollMem/PollIo", __builtin_return_address(0), This);
  }
  static EFI_STATUS EFIAPI Access(Protocol* This, Width, UINT8, UINT64, UINTN, VOID*) {
    return Unsupported("EFI_PCI_IO_PROTOCOL.Mem/Io", __builtin_return_address(0), This);
  }
  static EFI_STATUS EFIAPI CopyMem(Protocol* This, Width, UINT8, UINT64, UINT8, UINT64, UINTN) {
    return Unsupported("EFI_PCI_IO_PROTOCOL.CopyMem", __builtin_return_address(0), This);
  }
  static EFI_STATUS EFIAPI Map(Protocol* This, EFI_PCI_IO_PROTOCOL_OPERATION, VOID*, UINTN*, EFI_PHYSICAL_ADDRESS*,
                               VOID**) {
    return Unsupported("EFI_PCI_IO_PROTOCOL.Map", __builtin_return_address(0), This);
  }
  static EFI_STATUS EFIAPI Unmap(Protocol* This, VOID*) {
    return Unsupported("EFI_PCI_IO_PROTOCOL.Unmap", __builtin_return_address(0), This);
  }
  static EFI_STATUS EFIAPI AllocateBuffer(Protocol* This, EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN, VOID**, UINT64) {
    return Unsupported("EFI_PCI_IO_PROTOCOL.AllocateBuffer", __builtin_return_address(0), This);
  }
  static EFI_STATUS EFIAPI FreeBuffer(Protocol* This, UINTN, VOID*) {
    return Unsupported("EFI_PCI_IO_PROTOCOL.FreeBuffer", __builtin_return_address(0), This);
  }
  static EFI_STATUS EFIAPI GetBarAttributes(Protocol* This, UINT8, UINT64*, VOID**) {
    return Unsupported("EFI_PCI_IO_PROTOCOL.GetBarAttributes", __builtin_return_address(0), This);
  }
  static EFI_STATUS EFIAPI SetBarAttributes(Protocol* This, UINT64, UINT8, UINT64*, UINT64*) {
    return Unsupported("EFI_PCI_IO_PROTOCOL.SetBarAttributes", __builtin_return_address(0), This);
  }
};

PciIoDevice::PciIoDevice(std::uint32_t segment, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                         std::vector<std::uint8_t> device_path)
    : segment_(segment), bus_(bus), device_(device), function_(function), device_path_(std::move(device_path)) {
  using S = PciIoServices;
  EFI_PCI_IO_PROTOCOL& p = instance_.protocol;
  p.PollMem = S::Poll;
  p.PollIo = S::Poll;
  p.Mem = {S::Access, S::Access};
  p.Io = {S::Access, S::Access};
  p.Pci = {S::PciRead, S::PciWrite};
  p.CopyMem = S::CopyMem;
  p.Map = S::Map;
  p.Unmap = S::Unmap;
  p.AllocateBuffer = S::AllocateBuffer;
  p.FreeBuffer = S::FreeBuffer;
  p.Flush = S::Flush;
  p.GetLocation = S::GetLocation;
  p.Attributes = S::Attributes;
  p.GetBarAttributes = S::GetBarAttributes;
  p.SetBarAttributes = S::SetBarAttributes;
  p.RomSize = 0;
  p.RomImage = nullptr;
  // Ties the protocol back to this object, which must therefore not be moved or copied after
  // installation.
  instance_.self = this;
}

PciIoDevice* PciIoDevice::FromProtocol(Platform& platform, EFI_PCI_IO_PROTOCOL* protocol) {
  if (!platform.handles().HasInterface(EFI_PCI_IO_PROTOCOL_GUID, protocol)) return nullptr;
  return reinterpret_cast<Instance*>(protocol)->self;
}

void PciBusDriver::ScanRootBridge(Platform& platform, const PciRootBridgeIo& root,
                                  std::vector<std::unique_ptr<PciIoDevice>>& found) const {
  const PciRootBridgeDescription& d = root.description();
  std::map<std::uint8_t, std::vector<PCI_DEVICE_PATH>> reached;  // bus -> bridge path leading to it
  reached[d.bus_first] = {};
  // Functions come in bus/device/function order, and a bridge's secondary
  // bus is normally numbered above the bridge's own bus, so one pass reaches
  // every bus a bridge leads to.
  for (PciFunction* f : platform.hardware().PciFunctions()) {
    if (f->bus() < d.bus_first || f->bus() > d.bus_last || f->vendor_id() == kAbsentVendor) continue;
    auto bus = reached.find(f->bus());
    // A function on a bus that no bridge seen so far leads to is left out.
    if (bus == reached.end()) continue;
    std::vector<PCI_DEVICE_PATH> steps = bus->second;
    PCI_DEVICE_PATH node{};
    node.Header = {HARDWARE_DEVICE_PATH, HW_PCI_DP, {sizeof(PCI_DEVICE_PATH), 0}};
    node.Function = f->function();
    node.Device = f->device();
    // The path now ends with this function. For a bridge, the same steps become the prefix for its
    // secondary bus: with a bridge at device 0x1C leading to bus 2, a function on bus 2 gets the
    // 0x1C node and then its own.
    steps.push_back(node);
    if (IsPciToPciBridge(*f)) {
      const std::uint8_t secondary = f->Byte(kSecondaryBusOffset);
      // A secondary number of 0, as in a bridge not yet programmed, or one at or below the
      // bridge's own bus fails the first test, which rules out loops. emplace keeps the first
      // bridge that claims a bus.
      if (secondary > f->bus() && secondary <= d.bus_last) reached.emplace(secondary, steps);
    }
    found.push_back(std::make_unique<PciIoDevice>(d.segment, f->bus(), f->device(), f->function(),
                                                  FunctionPath(root, steps)));
  }
}

void PciBusDriver::Enumerate(Platform& platform) {
  if (enumerated_) return;
  // Set before any step runs, so a step that calls Enumerate again returns at once.
  enumerated_ = true;
  std::vector<std::unique_ptr<PciIoDevice>> found;
  for (std::uint32_t i = 0; i < root_bridges_.size(); ++i) {
    // Steps come before the scan, which reads the hardware as they leave it.
    for (const RootBridgeStep& step : steps_) step(platform, *root_bridges_[i]);
    ScanRootBridge(platform, *root_bridges_[i], found);
  }
  // Sorting covers all root bridges together: if one for segment 1 is listed before one for
  // segment 0, its devices are still installed second.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return std::tuple(a->segment(), a->bus(), a->device(), a->function()) <
           std::tuple(b->segment(), b->bus(), b->device(), b->function());
  });
  for (auto& device : found) {
    PciIoDevice& d = *device;
    // Applied before installing, so a driver that reads as soon as the protocol appears already
    // gets the failure. The match ignores the segment.
    for (const ReadFailure& r : read_failures_) {
      if (r.bus == d.bus() && r.device == d.device() && r.function == d.function()) d.FailPciReadsWith(r.status);
    }
    devices_.push_back(std::move(device));
    HandleDatabase& handles = platform.handles();
    // Both installs use the same handle_, so the two protocols share one handle. With the device
    // path in place first, code that reacts to the PCI I/O protocol can find it there.
    handles.Install(&d.handle_, EFI_DEVICE_PATH_PROTOCOL_GUID, d.device_path_.data(), "platform");
    handles.Install(&d.handle_, EFI_PCI_IO_PROTOCOL_GUID, d.protocol(), "platform");
  }
  // Waits until all devices are installed; each step then visits every device before the next step
  // starts.
  for (const ConnectStep& step : connect_steps_) {
    for (auto& device : devices_) step(platform, *device);
  }
}

// Ignores the segment: with the same location in two segments, the one sorted first is returned.
// Gives null until Enumerate has run.
PciIoDevice* PciBusDriver::Find(std::uint8_t bus, std::uint8_t device, std::uint8_t function) const {
  for (const auto& d : devices_) {
    if (d->bus() == bus && d->device() == device && d->function() == function) return d.get();
  }
  return nullptr;
}

// Installs nothing yet; that waits for Enumerate. The root bridges are held by plain pointer and
// must still exist then.
PciBusDriver& AddPciBusDriver(Platform& platform, std::vector<PciRootBridgeIo*> root_bridges) {
  return KeepWithPlatform(platform, std::make_unique<PciBusDriver>(std::move(root_bridges)));
}

}  // namespace dxesim::standins

/*
 * Publishes protocol instances that pair a PCI I/O interface with a flag byte, and records each
 * one in a list kept with the platform, in order of installation. The first install creates that
 * list, so a query made earlier gets an empty vector. A separate lookup walks the handles carrying
 * PCI I/O to find the interface at a given bus, device and function.
 */
#include "dxesim/standins/pci_device_flag.h"

#include "dxesim/handles.h"
#include "dxesim/standins/keep_alive.h"

namespace dxesim::standins {

PciDeviceFlag::PciDeviceFlag(EFI_PCI_IO_PROTOCOL* pci_io, std::uint8_t flag) {
  protocol_.PciIo = pci_io;
  protocol_.Flag = flag;
}

namespace {

struct PciDeviceFlagList {
  std::vector<PciDeviceFlag*> instances;
};

}  // namespace

std::vector<PciDeviceFlag*> PciDeviceFlags(Platform& platform) {
  PciDeviceFlagList* list = FindKept<PciDeviceFlagList>(platform);
  return list != nullptr ? list->instances : std::vector<PciDeviceFlag*>{};
}

PciDeviceFlag& InstallPciDeviceFlag(Platform& platform, EFI_PCI_IO_PROTOCOL* pci_io, std::uint8_t flag) {
  PciDeviceFlagList* list = FindKept<PciDeviceFlagList>(platform);
  if (list == nullptr) list = &KeepFindable(platform, std::make_unique<PciDeviceFlagList>());
  auto& instance = KeepWithPlatform(platform, std::make_unique<PciDeviceFlag>(pci_io, flag));
  // The list only borrows the pointer; ownership went to the platform in the line above.
  list->instances.push_back(&instance);
  platform.handles().Install(&instance.handle_, PCI_DEVICE_FLAG_PROTOCOL_GUID, instance.protocol(), "platform");
  return instance;
}

EFI_PCI_IO_PROTOCOL* FindPciIo(Platform& platform, std::uint8_t bus, std::uint8_t device, std::uint8_t function) {
  HandleDatabase& handles = platform.handles();
  for (EFI_HANDLE handle : handles.HandlesWith(EFI_PCI_IO_PROTOCOL_GUID)) {
    EFI_PCI_IO_PROTOCOL* pci_io = nullptr;
    // A handle without a usable interface is skipped, so it does not end the search.
    if (platform.BootServices()->HandleProtocol(handle, &EFI_PCI_IO_PROTOCOL_GUID,
                                                reinterpret_cast<void**>(&pci_io)) != EFI_SUCCESS ||
        pci_io == nullptr)
      continue;
    UINTN segment = 0, b = 0, d = 0, f = 0;
    // The segment takes no part in the match: the first handle with the same bus, device and
    // function wins.
    if (pci_io->GetLocation(pci_io, &segment, &b, &d, &f) == EFI_SUCCESS && b == bus && d == device && f == function)
      return pci_io;
  }
  return nullptr;
}

}  // namespace dxesim::standins

/*
 * Adds a connect step to the PCI bus driver that connects a device and then records which drivers
 * its bus specific override protocol offers. Registration creates one record kept with the
 * platform, the step appends to it through a captured reference, and the finder hands it out
 * afterwards.
 */
#include "dxesim/standins/pci_driver_override.h"

#include "dxesim/handles.h"
#include "dxesim/hex_text.h"
#include "dxesim/images.h"
#include "dxesim/standins/keep_alive.h"
#include "dxesim/standins/uefi_driver_image.h"
#include "uefi/protocols/bus_specific_driver_override.h"

namespace dxesim::standins {
namespace {

// Tries the UEFI driver images first, then the platform's own images, and falls back to the handle
// in hex, so an unnamed driver can still be told apart.
std::string DriverName(Platform& platform, EFI_HANDLE handle) {
  if (const UefiDriverImages* images = FindUefiDriverImages(platform)) {
    if (std::string name = images->NameOf(handle); !name.empty()) return name;
  }
  if (std::string name = platform.images().NameOfHandle(handle); !name.empty()) return name;
  return HexText(handle);
}

void ConnectDevice(Platform& platform, PciIoDevice& device, DriverOverrides& record) {
  // Connecting comes first so that an override protocol installed by a driver started here is
  // found below. The status is dropped: the query runs even when no driver binds.
  platform.BootServices()->ConnectController(device.handle(), nullptr, nullptr, FALSE);
  EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL* override = nullptr;
  if (EFI_ERROR(platform.BootServices()->HandleProtocol(device.handle(), &EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL_GUID,
                                                        reinterpret_cast<VOID**>(&override))) ||
      override == nullptr)
    return;
  DriverOverride entry;
  entry.bus = device.bus();
  entry.device = device.device();
  entry.function = device.function();
  // Null asks for the first driver; after that GetDriver takes the previous handle and replaces it
  // with the next, so the variable must live across rounds.
  EFI_HANDLE driver = nullptr;
  // The cap stops an override that never reports an end. end_status then still holds EFI_SUCCESS,
  // which tells a cut-off list from a finished one.
  while (entry.drivers.size() < kMaxOverrideDrivers) {
    entry.end_status = override->GetDriver(override, &driver);
    if (entry.end_status != EFI_SUCCESS) break;
    entry.drivers.push_back(DriverName(platform, driver));
  }
  if (const UefiDriverImages* images = FindUefiDriverImages(platform)) entry.managed_by = images->ManagerOf(device.handle());
  record.controllers.push_back(std::move(entry));
}

}  // namespace

void AddDriverOverrideQuery(Platform& platform, PciBusDriver& bus) {
  DriverOverrides& record = KeepFindable(platform, std::make_unique<DriverOverrides>());
  bus.AddConnectStep([&record](Platform& p, PciIoDevice& device) { ConnectDevice(p, device, record); });
}

const DriverOverrides* FindDriverOverrides(const Platform& platform) { return FindKept<DriverOverrides>(platform); }

}  // namespace dxesim::standins

// The PCI bus driver connecting its children: ConnectController on each
// function (not recursive), and, for a controller with an
// EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL, a record of the drivers
// GetDriver names, from a null handle on, until it answers something other
// than EFI_SUCCESS (at most kMaxOverrideDrivers), and of the driver stand-in
// that came to manage it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dxesim/platform.h"
#include "dxesim/standins/pci_bus.h"

namespace dxesim::standins {

inline constexpr std::size_t kMaxOverrideDrivers = 16;

struct DriverOverride {
  std::uint8_t bus = 0, device = 0, function = 0;
  std::vector<std::string> drivers;  // image names (or handle values) in override order
  EFI_STATUS end_status = EFI_SUCCESS;  // GetDriver's answer after the last driver
  std::string managed_by;               // the driver stand-in managing it after the connection, or ""
};

struct DriverOverrides {
  std::vector<DriverOverride> controllers;
};

// Adds the connect step.
void AddDriverOverrideQuery(Platform& platform, PciBusDriver& bus);
const DriverOverrides* FindDriverOverrides(const Platform& platform);

}  // namespace dxesim::standins

// The boot summary's record of PCI enumeration as the south bridge met it:
// the PCH functions' command bytes (and the device 31 function 3 option
// register) after enumeration, the resources the bus driver reserved
// behind each root hot-plug controller, and the drivers the RAID
// controller's override names.
#pragma once

#include <nlohmann/json.hpp>

#include "dxesim/platform.h"

namespace dxesim {

// Adds "pch_functions", "pci_io_watchers", "hot_plug_padding" and
// "driver_overrides".
void AddPciEnumerationSummary(Platform& platform, nlohmann::json& summary);

}  // namespace dxesim

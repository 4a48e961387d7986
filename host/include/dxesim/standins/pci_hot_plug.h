// The PCI bus driver's work with the platform's EFI_PCI_HOT_PLUG_INIT_PROTOCOL
// before it scans a root bridge: GetRootHpcList, then for each root hot-plug
// controller behind that root bridge InitializeRootHpc and
// GetResourcePadding, the returned descriptors decoded (QWORD address space
// descriptors up to the End Tag, read no further than the buffer's
// allocation) and each padding buffer freed, as the bus driver owns it once
// handed over. Without the protocol (not installed yet) nothing happens.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dxesim/platform.h"
#include "dxesim/standins/pci_bus.h"
#include "uefi/protocols/pci_hot_plug_init.h"

namespace dxesim::standins {

// One root hot-plug controller as the bus driver met it.
struct HotPlugPort {
  std::uint8_t device = 0, function = 0;
  EFI_STATUS initialize_status = EFI_NOT_STARTED, padding_status = EFI_NOT_STARTED;
  EFI_HPC_STATE initialized_state = 0, padding_state = 0;
  std::uint32_t attributes = 0;
  // Decoded padding: lengths and alignment masks (range maxima).
  std::uint64_t buses = 0, memory = 0, memory_alignment = 0;
  std::uint64_t prefetchable_memory = 0, prefetchable_alignment = 0, prefetchable_granularity = 0;
  std::uint64_t io = 0, io_alignment = 0;
  std::string problem;  // a malformed list or device path; empty when sound
};

struct HotPlugPadding {
  std::vector<HotPlugPort> ports;  // in GetRootHpcList order
};

// Adds the hot-plug step to the bus driver's root-bridge steps.
void AddHotPlugInitStep(Platform& platform, PciBusDriver& bus);
// What the step recorded; null when no bus driver ran it.
const HotPlugPadding* FindHotPlugPadding(const Platform& platform);

}  // namespace dxesim::standins

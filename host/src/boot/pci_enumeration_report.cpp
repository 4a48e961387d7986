/*
 * Builds the PCI part of the boot summary as JSON. AddPciEnumerationSummary is the entry point: it
 * fills four keys from three local helpers and the handle database. Each helper starts with an
 * empty array and appends one object per function, port or controller, so a platform with nothing
 * to show still gets the key with an empty list. Values are taken at the time of the call, so a
 * later change to a register or handle is not reflected.
 */
#include "dxesim/pci_enumeration_report.h"

#include "dxesim/handles.h"
#include "dxesim/hardware.h"
#include "dxesim/hex_text.h"
#include "dxesim/standins/pci_driver_override.h"
#include "dxesim/standins/pci_hot_plug.h"
#include "uefi/protocols/pci_io.h"

namespace dxesim {
namespace {

using nlohmann::json;

constexpr std::uint16_t kCommandOffset = 0x04;
constexpr std::uint16_t kD31F3OptionOffset = 0x54;
// The PCH devices on bus 0 the south bridge programs or counts.
constexpr std::uint8_t kPchDevices[] = {21, 23, 25, 27, 28, 29, 31};

// Plain decimal without padding, so bus 0, device 31, function 3 gives "0/31/3".
std::string Location(unsigned bus, unsigned device, unsigned function) {
  return std::to_string(bus) + "/" + std::to_string(device) + "/" + std::to_string(function);
}

json PchFunctionsJson(Platform& platform) {
  json functions = json::array();
  for (PciFunction* f : platform.hardware().PciFunctions()) {
    // A vendor ID of 0xFFFF is what PCI gives for a function that is not there, so such entries
    // are left out.
    if (f->bus() != 0 || f->vendor_id() == 0xFFFF) continue;
    bool pch = false;
    for (std::uint8_t d : kPchDevices) pch |= f->device() == d;
    if (!pch) continue;
    // Byte takes the low 8 bits of the 16-bit command register, which hold the I/O, memory and bus
    // master enables in bits 0 to 2; 0x07 means all three are on.
    json entry = {{"device", Location(0, f->device(), f->function())}, {"command", HexText(f->Byte(kCommandOffset), 2)}};
    if (f->device() == 31 && f->function() == 3) entry["register_54"] = HexText(f->Word(kD31F3OptionOffset), 4);
    functions.push_back(entry);
  }
  return functions;
}

json HotPlugPaddingJson(const Platform& platform) {
  json ports = json::array();
  const standins::HotPlugPadding* padding = standins::FindHotPlugPadding(platform);
  // Without a padding record the key becomes an empty array, not null, so a reader can loop over
  // it unconditionally.
  if (padding == nullptr) return ports;
  for (const standins::HotPlugPort& p : padding->ports) {
    json entry = {{"port", Location(0, p.device, p.function)},
                  {"initialize", HexText(p.initialize_status)},
                  {"initialized_state", p.initialized_state},
                  {"padding", HexText(p.padding_status)},
                  {"state", p.padding_state},
                  {"attributes", p.attributes},
                  {"buses", p.buses},
                  {"memory", HexText(p.memory)},
                  {"memory_alignment", HexText(p.memory_alignment)},
                  {"prefetchable_memory", HexText(p.prefetchable_memory)},
                  {"prefetchable_alignment", HexText(p.prefetchable_alignment)},
                  {"prefetchable_granularity", p.prefetchable_granularity},
                  {"io", HexText(p.io)}};
    // The key is present just for ports with a problem, so readers must test for it.
    if (!p.problem.empty()) entry["problem"] = p.problem;
    ports.push_back(entry);
  }
  return ports;
}

json DriverOverridesJson(const Platform& platform) {
  json controllers = json::array();
  const standins::DriverOverrides* overrides = standins::FindDriverOverrides(platform);
  if (overrides == nullptr) return controllers;
  for (const standins::DriverOverride& o : overrides->controllers) {
    controllers.push_back({{"controller", Location(o.bus, o.device, o.function)},
                           {"drivers", o.drivers},
                           {"end_status", HexText(o.end_status)},
                           {"managed_by", o.managed_by}});
  }
  return controllers;
}

}  // namespace

void AddPciEnumerationSummary(Platform& platform, json& summary) {
  summary["pch_functions"] = PchFunctionsJson(platform);
  // Who still watches PCI I/O arrivals at the end of boot.
  summary["pci_io_watchers"] = platform.handles().NotifyOwners(EFI_PCI_IO_PROTOCOL_GUID);
  summary["hot_plug_padding"] = HotPlugPaddingJson(platform);
  summary["driver_overrides"] = DriverOverridesJson(platform);
}

}  // namespace dxesim

/*
 * Runs as a root bridge step of the PCI bus driver: it asks the hot plug init protocol for its
 * root controllers, picks those whose device path starts at the current root bridge, initializes
 * each and asks for its resource padding. The padding descriptors are decoded into a port entry in
 * a record shared by the root bridges. Malformed paths and lists are noted as text in the entry
 * instead of stopping the run. Since the pointers come from the called driver, their memory is
 * checked before it is read.
 */
#include "dxesim/standins/pci_hot_plug.h"

#include <cstring>

#include "acpi/address_space_descriptor.h"
#include "dxesim/handles.h"
#include "dxesim/memory.h"
#include "dxesim/standins/keep_alive.h"

namespace dxesim::standins {
namespace {

// Passed to FreePoolFrom as the party that frees the padding list.
constexpr const char* kBusDriver = "pci_bus";
constexpr std::size_t kNodeHeader = sizeof(EFI_DEVICE_PATH_PROTOCOL);

std::size_t NodeLength(const EFI_DEVICE_PATH_PROTOCOL& node) {
  // The length is stored low byte first, so bytes 0x0C, 0x00 mean 12.
  return std::size_t(node.Length[0]) | std::size_t(node.Length[1]) << 8;
}

// The PCI node after the root bridge's ACPI node of `path`, when `path` is
// <this root bridge's node>/Pci(d,f)/End and every node is readable.
bool ControllerBehind(Platform& platform, const PciRootBridgeIo& root, const EFI_DEVICE_PATH_PROTOCOL* path,
                      PCI_DEVICE_PATH* pci, std::string* problem) {
  const auto readable = [&](const void* at, std::size_t length) {
    std::string why;
    return platform.memory().Accessible(reinterpret_cast<std::uint64_t>(at), length, &why);
  };
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(path);
  constexpr std::size_t kPathBytes = sizeof(ACPI_HID_DEVICE_PATH) + sizeof(PCI_DEVICE_PATH) + sizeof(EFI_END_DEVICE_PATH);
  // The whole expected path is checked at once, 12 + 6 + 4 = 22 bytes, so the three copies below
  // need no checks of their own.
  if (path == nullptr || !readable(path, kPathBytes)) {
    *problem = "device path not readable";
    return false;
  }
  ACPI_HID_DEVICE_PATH acpi;
  EFI_END_DEVICE_PATH end;
  // Device path nodes are packed back to back without alignment, hence copies instead of casts.
  std::memcpy(&acpi, bytes, sizeof(acpi));
  std::memcpy(pci, bytes + sizeof(acpi), sizeof(*pci));
  std::memcpy(&end, bytes + sizeof(acpi) + sizeof(*pci), sizeof(end));
  // The comparison covers HID and UID, and the UID is what separates one PCI root from another.
  if (std::memcmp(&acpi, root.device_path(), sizeof(acpi)) != 0) return false;  // another root bridge's
  if (pci->Header.Type != HARDWARE_DEVICE_PATH || pci->Header.SubType != HW_PCI_DP ||
      NodeLength(pci->Header) != sizeof(*pci) || end.Header.Type != END_DEVICE_PATH_TYPE ||
      NodeLength(end.Header) != kNodeHeader) {
    *problem = "device path is not PciRoot/Pci(device, function)";
    return false;
  }
  return true;
}

// Decodes the padding descriptors into `port`; false (with the problem) for
// a list that runs past its buffer or holds something else.
void DecodePadding(Platform& platform, const void* padding, HotPlugPort& port) {
  const auto* bytes = static_cast<const std::uint8_t*>(padding);
  std::string why;
  // There is no element count; only the end tag closes a good list, so memory is checked again in
  // each round.
  for (std::size_t at = 0;; at += sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR)) {
    // Only an end tag's size is checked at first, since the list may stop right here. The larger
    // descriptor is checked once the first byte shows that one follows.
    if (!platform.memory().Accessible(reinterpret_cast<std::uint64_t>(bytes + at), sizeof(EFI_ACPI_END_TAG_DESCRIPTOR),
                                      &why)) {
      port.problem = "descriptor list runs past its buffer";
      return;
    }
    if (bytes[at] == ACPI_END_TAG_DESCRIPTOR) return;
    EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR d;
    if (bytes[at] != ACPI_QWORD_ADDRESS_SPACE_DESCRIPTOR ||
        !platform.memory().Accessible(reinterpret_cast<std::uint64_t>(bytes + at), sizeof(d), &why)) {
      port.problem = "not a QWORD address space descriptor at offset " + std::to_string(at);
      return;
    }
    std::memcpy(&d, bytes + at, sizeof(d));
    if (d.Len != EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR_LENGTH) {
      port.problem = "descriptor length " + std::to_string(d.Len) + " at offset " + std::to_string(at);
      return;
    }
    // Values are assigned, not summed, so a later descriptor of the same kind replaces an earlier
    // one. What was decoded before a problem stays in the port.
    switch (d.ResType) {
      case ACPI_ADDRESS_SPACE_TYPE_BUS:
        port.buses = d.AddrLen;
        break;
      case ACPI_ADDRESS_SPACE_TYPE_IO:
        port.io = d.AddrLen;
        // In padding descriptors AddrRangeMax carries the alignment, not an end address.
        port.io_alignment = d.AddrRangeMax;
        break;
      case ACPI_ADDRESS_SPACE_TYPE_MEM:
        // Only this exact flag value selects the prefetchable fields; other memory descriptors
        // count as plain memory, for which the granularity is not kept.
        if (d.SpecificFlag == EFI_ACPI_MEMORY_RESOURCE_SPECIFIC_FLAG_CACHEABLE_PREFETCHABLE) {
          port.prefetchable_memory = d.AddrLen;
          port.prefetchable_alignment = d.AddrRangeMax;
          port.prefetchable_granularity = d.AddrSpaceGranularity;
        } else {
          port.memory = d.AddrLen;
          port.memory_alignment = d.AddrRangeMax;
        }
        break;
      default:
        port.problem = "resource type " + std::to_string(d.ResType);
        return;
    }
  }
}

void InitializeRootHpcs(Platform& platform, PciRootBridgeIo& root, HotPlugPadding& record) {
  auto* hot_plug =
      static_cast<EFI_PCI_HOT_PLUG_INIT_PROTOCOL*>(platform.handles().Locate(EFI_PCI_HOT_PLUG_INIT_PROTOCOL_GUID));
  if (hot_plug == nullptr) return;
  UINTN count = 0;
  EFI_HPC_LOCATION* list = nullptr;
  // A failing call or a null list leaves no entry in the record.
  if (EFI_ERROR(hot_plug->GetRootHpcList(hot_plug, &count, &list)) || list == nullptr) return;
  std::string why;
  if (!platform.memory().Accessible(reinterpret_cast<std::uint64_t>(list), count * sizeof(EFI_HPC_LOCATION), &why)) {
    // This entry names no controller; it exists only to carry the problem text.
    record.ports.push_back({});
    record.ports.back().problem = "HpcList not readable: " + why;
    return;
  }
  for (UINTN n = 0; n < count; ++n) {
    HotPlugPort port;
    PCI_DEVICE_PATH pci{};
    if (!ControllerBehind(platform, root, list[n].HpcDevicePath, &pci, &port.problem)) {
      if (!port.problem.empty()) record.ports.push_back(port);
      continue;
    }
    port.device = pci.Device;
    port.function = pci.Function;
    // The root bridge's PCI address of the controller: bus 0, register 0.
    const UINT64 address = UINT64(root.description().bus_first) << 24 | UINT64(pci.Device) << 16 | UINT64(pci.Function) << 8;
    // Bus 0, device 0x1C, function 2 give address 0x1C0200. The null argument is the event, so no
    // completion is signalled. The padding is requested below even if this call fails, and both
    // statuses are kept.
    port.initialize_status =
        hot_plug->InitializeRootHpc(hot_plug, list[n].HpcDevicePath, address, nullptr, &port.initialized_state);
    VOID* padding = nullptr;
    // Preset so that the value recorded below is defined even when the call fails without writing
    // it.
    EFI_HPC_PADDING_ATTRIBUTES attributes = EfiPaddingPciBus;
    port.padding_status =
        hot_plug->GetResourcePadding(hot_plug, list[n].HpcDevicePath, address, &port.padding_state, &padding, &attributes);
    port.attributes = attributes;
    if (!EFI_ERROR(port.padding_status) && padding != nullptr) {
      // Decoding must finish before the free, because the port keeps copied numbers and no pointer
      // into the list.
      DecodePadding(platform, padding, port);
      platform.memory().FreePoolFrom(padding, kBusDriver);
    }
    record.ports.push_back(port);
  }
}

}  // namespace

void AddHotPlugInitStep(Platform& platform, PciBusDriver& bus) {
  HotPlugPadding& record = KeepFindable(platform, std::make_unique<HotPlugPadding>());
  // The step runs later than this function and holds the record by reference, which works because
  // the platform keeps the record.
  bus.AddRootBridgeStep(
      [&record](Platform& p, PciRootBridgeIo& root) { InitializeRootHpcs(p, root, record); });
}

const HotPlugPadding* FindHotPlugPadding(const Platform& platform) { return FindKept<HotPlugPadding>(platform); }

}  // namespace dxesim::standins

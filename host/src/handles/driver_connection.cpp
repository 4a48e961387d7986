// ConnectController and LocateDevicePath over the handle database.
#include <algorithm>
#include <cstring>

#include "dxesim/handles.h"
#include "dxesim/hex_text.h"
#include "uefi/device_path.h"
#include "uefi/protocols/bus_specific_driver_override.h"
#include "uefi/protocols/driver_binding.h"

namespace dxesim {
namespace {

// A DriverImageHandle list longer than this is taken as one without its
// terminating NULL.
constexpr std::size_t kMaxContextOverrides = 256;
// GetDriver calls after which a bus-specific override list is taken as
// endless.
constexpr std::size_t kMaxBusOverrides = 256;

struct Binding {
  EFI_DRIVER_BINDING_PROTOCOL* protocol;
  EFI_HANDLE handle;  // the handle the binding is installed on
};

}  // namespace

EFI_STATUS HandleDatabase::Connect(const Caller& caller, EFI_HANDLE controller, EFI_HANDLE* driver_images,
                                   EFI_DEVICE_PATH_PROTOCOL* remaining, bool recursive) {
  std::vector<Binding> bindings;
  for (const auto& [id, handle] : handles_) {
    const Interface* i = FindInterface(handle, EFI_DRIVER_BINDING_PROTOCOL_GUID);
    if (i == nullptr || Dangling(caller.name, *i)) continue;
    bindings.push_back({static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(i->interface), HandleValue(id)});
  }
  std::vector<Binding> order;
  auto take = [&](EFI_HANDLE driver) {
    // A driver is named by its image handle or its binding's handle.
    for (const Binding& b : bindings) {
      const bool named = b.protocol->ImageHandle == driver || b.protocol->DriverBindingHandle == driver;
      if (named && std::none_of(order.begin(), order.end(), [&](const Binding& o) { return o.protocol == b.protocol; }))
        order.push_back(b);
    }
  };
  // 1. The caller's list, up to its NULL.
  if (driver_images != nullptr) {
    std::size_t k = 0;
    for (; k < kMaxContextOverrides; ++k) {
      if (!caller.Usable(driver_images + k, sizeof(EFI_HANDLE), "DriverImageHandle")) return EFI_INVALID_PARAMETER;
      if (driver_images[k] == nullptr) break;
      take(driver_images[k]);
    }
    if (k == kMaxContextOverrides) {
      caller.Fault("DriverImageHandle has no NULL within " + std::to_string(kMaxContextOverrides) + " handles");
      return EFI_INVALID_PARAMETER;
    }
  }
  // 2. The bus driver's choice for this controller.
  if (const Handle* target = FindHandle(controller)) {
    const Interface* i = FindInterface(*target, EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL_GUID);
    if (i != nullptr && !Dangling(caller.name, *i)) {
      auto* override = static_cast<EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL*>(i->interface);
      EFI_HANDLE driver = nullptr;
      for (std::size_t k = 0; k < kMaxBusOverrides && !EFI_ERROR(override->GetDriver(override, &driver)); ++k)
        take(driver);
    }
  }
  // 3. Every other binding, highest Version first (handle order among equals).
  std::vector<Binding> rest = bindings;
  std::stable_sort(rest.begin(), rest.end(),
                   [](const Binding& a, const Binding& b) { return a.protocol->Version > b.protocol->Version; });
  for (const Binding& b : rest) {
    if (std::none_of(order.begin(), order.end(), [&](const Binding& o) { return o.protocol == b.protocol; }))
      order.push_back(b);
  }

  bool started = false;
  for (const Binding& b : order) {
    if (!IsHandle(controller)) break;  // a driver took the controller's last protocol
    if (EFI_ERROR(b.protocol->Supported(b.protocol, controller, remaining))) continue;
    if (!EFI_ERROR(b.protocol->Start(b.protocol, controller, remaining))) started = true;
  }
  if (recursive && IsHandle(controller)) {
    // The children the drivers made: handles that opened one of the
    // controller's protocols BY_CHILD_CONTROLLER.
    std::vector<EFI_HANDLE> children;
    for (const Interface& i : FindHandle(controller)->protocols) {
      for (const OpenEntry& o : i.opens) {
        if ((o.attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0 &&
            std::find(children.begin(), children.end(), o.controller) == children.end())
          children.push_back(o.controller);
      }
    }
    for (EFI_HANDLE child : children) {
      if (IsHandle(child)) Connect(caller, child, nullptr, nullptr, true);
    }
  }
  return started ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS HandleDatabase::LocatePath(const Caller& caller, const EFI_GUID& protocol, EFI_DEVICE_PATH_PROTOCOL** path,
                                      EFI_HANDLE* device) {
  const std::size_t length = DevicePathLength(*path);
  if (length == 0) {
    caller.Fault("*DevicePath at " + HexText(*path) + " is not a well-formed device path in the caller's memory");
    return EFI_INVALID_PARAMETER;
  }
  const auto* wanted = reinterpret_cast<const std::uint8_t*>(*path);
  const std::size_t wanted_nodes = length - sizeof(EFI_END_DEVICE_PATH);
  EFI_HANDLE best = nullptr;
  std::size_t best_length = 0;
  for (const auto& [id, handle] : handles_) {
    if (FindInterface(handle, protocol) == nullptr) continue;
    const Interface* path_interface = FindInterface(handle, EFI_DEVICE_PATH_PROTOCOL_GUID);
    if (path_interface == nullptr) continue;
    const std::size_t own = DevicePathLength(path_interface->interface);
    if (own == 0) continue;
    // Its nodes without the end node must begin the path asked for; the
    // longest such path wins.
    const std::size_t nodes = own - sizeof(EFI_END_DEVICE_PATH);
    if (nodes > wanted_nodes || std::memcmp(path_interface->interface, wanted, nodes) != 0) continue;
    if (best == nullptr || nodes > best_length) {
      best = HandleValue(id);
      best_length = nodes;
    }
  }
  if (best == nullptr) return EFI_NOT_FOUND;
  *device = best;
  *path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(const_cast<std::uint8_t*>(wanted) + best_length);
  return EFI_SUCCESS;
}

}  // namespace dxesim

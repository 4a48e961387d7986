// Stand-ins for UEFI driver images loaded from firmware files: an image
// handle with EFI_LOADED_IMAGE_PROTOCOL whose FilePath is the firmware file
// node of the image's file name (then the end node) and DeviceHandle the
// first firmware volume's handle, and EFI_DRIVER_BINDING_PROTOCOL on the same
// handle (ImageHandle and DriverBindingHandle both that handle). A driver
// given a PCI class (base class << 8 | sub-class) supports a PCI controller
// of that class that no stand-in driver manages yet, and Start makes it the
// controller's manager; any other driver supports nothing. Stop succeeds.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "dxesim/platform.h"
#include "uefi/protocols/driver_binding.h"
#include "uefi/protocols/loaded_image.h"

namespace dxesim::standins {

struct UefiDriverImage {
  std::string name;
  EFI_GUID file{};
  std::optional<std::uint16_t> pci_class;  // the controllers it can manage
  std::vector<EFI_HANDLE> managed;         // the controllers it started on
  EFI_HANDLE handle = nullptr;
  std::vector<std::uint8_t> file_path;
  EFI_LOADED_IMAGE_PROTOCOL loaded_image{};
  EFI_DRIVER_BINDING_PROTOCOL binding{};
};

class UefiDriverImages {
 public:
  const std::deque<UefiDriverImage>& images() const { return images_; }
  // The name of the image whose handle this is, or "".
  std::string NameOf(EFI_HANDLE handle) const;
  // The name of the driver that manages the controller, or "".
  std::string ManagerOf(EFI_HANDLE controller) const;

 private:
  friend UefiDriverImage& InstallUefiDriverImage(Platform&, const std::string&, const EFI_GUID&,
                                                 std::optional<std::uint16_t>);
  friend struct DriverBindingServices;
  std::deque<UefiDriverImage> images_;  // stable addresses: protocols point into them
};

UefiDriverImage& InstallUefiDriverImage(Platform& platform, const std::string& name, const EFI_GUID& file,
                                        std::optional<std::uint16_t> pci_class = std::nullopt);
// The images installed on this platform; null when none is.
const UefiDriverImages* FindUefiDriverImages(const Platform& platform);

}  // namespace dxesim::standins

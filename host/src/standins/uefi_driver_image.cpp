/*
 * Presents driver images that exist only as data: each has a handle with a loaded image protocol
 * and a driver binding protocol, but no code behind it. All images of a platform live in one
 * UefiDriverImages object, created by the first install. An image with a PCI class supports
 * unmanaged controllers of that class, and Start and Stop only add to or remove from its list of
 * managed controllers. ManagerOf searches those lists, which is also how Supported turns down a
 * controller that is already taken.
 */
#include "dxesim/standins/uefi_driver_image.h"

#include <algorithm>
#include <cstring>

#include "dxesim/handles.h"
#include "dxesim/standins/keep_alive.h"
#include "uefi/device_path.h"
#include "uefi/protocols/firmware_volume2.h"
#include "uefi/protocols/pci_io.h"

namespace dxesim::standins {
namespace {

constexpr UINT32 kClassCodeOffset = 0x0A;  // sub-class, then base class

// FvFile(file), End.
std::vector<std::uint8_t> FirmwareFilePath(const EFI_GUID& file) {
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH node{};
  // Device path lengths are two bytes, low byte first. Both nodes are shorter than 256 bytes, so
  // the high byte is 0.
  node.Header = {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, {sizeof(node), 0}};
  node.FvFileName = file;
  const EFI_END_DEVICE_PATH end{{END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_END_DEVICE_PATH), 0}}};
  std::vector<std::uint8_t> path(sizeof(node) + sizeof(end));
  std::memcpy(path.data(), &node, sizeof(node));
  std::memcpy(path.data() + sizeof(node), &end, sizeof(end));
  return path;
}

}  // namespace

struct DriverBindingServices {
  // The stand-in image behind This; null (with a fault) for any other pointer.
  static UefiDriverImage* Own(const ServiceCall& call, EFI_DRIVER_BINDING_PROTOCOL* This) {
    UefiDriverImages* images = const_cast<UefiDriverImages*>(FindUefiDriverImages(call.platform));
    if (This != nullptr && images != nullptr && call.platform.handles().HasInterface(EFI_DRIVER_BINDING_PROTOCOL_GUID, This)) {
      // An image is recognized by the address of its binding. The handle database holds those
      // addresses too, so images_ must not move its elements when another image is added.
      for (UefiDriverImage& image : images->images_)
        if (&image.binding == This) return &image;
    }
    call.Fault("This is not an installed EFI_DRIVER_BINDING_PROTOCOL instance of a driver stand-in");
    return nullptr;
  }
  static EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                     EFI_DEVICE_PATH_PROTOCOL*) {
    ServiceCall call("EFI_DRIVER_BINDING_PROTOCOL.Supported", __builtin_return_address(0));
    UefiDriverImage* self = Own(call, This);
    if (self == nullptr) return EFI_INVALID_PARAMETER;
    // An image without a PCI class never binds. A controller managed by any of the images, this
    // one included, is turned down before its hardware is touched.
    if (!self->pci_class || !FindUefiDriverImages(call.platform)->ManagerOf(Controller).empty()) return EFI_UNSUPPORTED;
    EFI_PCI_IO_PROTOCOL* pci_io = nullptr;
    if (EFI_ERROR(call.platform.BootServices()->HandleProtocol(Controller, &EFI_PCI_IO_PROTOCOL_GUID,
                                                               reinterpret_cast<VOID**>(&pci_io))))
      return EFI_UNSUPPORTED;
    UINT8 class_code[2] = {};  // sub-class, base class
    // Reads two single bytes from configuration space: offset 0x0A is the sub-class and 0x0B the
    // base class. The programming interface at 0x09 plays no part in the match.
    if (EFI_ERROR(pci_io->Pci.Read(pci_io, EfiPciWidthUint8, kClassCodeOffset, 2, class_code))) return EFI_UNSUPPORTED;
    // The base class is the high byte: bytes 06 and 01 make 0x0106, which is the form pci_class
    // must have.
    return (class_code[1] << 8 | class_code[0]) == *self->pci_class ? EFI_SUCCESS : EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*) {
    ServiceCall call("EFI_DRIVER_BINDING_PROTOCOL.Start", __builtin_return_address(0));
    UefiDriverImage* self = Own(call, This);
    if (self == nullptr) return EFI_INVALID_PARAMETER;
    if (!self->pci_class) return EFI_UNSUPPORTED;
    // Start relies on Supported having been asked first: it compares no class code and looks for
    // no other manager.
    self->managed.push_back(Controller);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN, EFI_HANDLE*) {
    ServiceCall call("EFI_DRIVER_BINDING_PROTOCOL.Stop", __builtin_return_address(0));
    UefiDriverImage* self = Own(call, This);
    if (self == nullptr) return EFI_INVALID_PARAMETER;
    // Removes every entry for the controller. One that was never started is no error, and Stop
    // succeeds without a change.
    std::erase(self->managed, Controller);
    return EFI_SUCCESS;
  }
};

// Gives the name of the first image that lists the controller, or an empty string when nothing
// manages it.
std::string UefiDriverImages::ManagerOf(EFI_HANDLE controller) const {
  for (const UefiDriverImage& image : images_)
    if (std::find(image.managed.begin(), image.managed.end(), controller) != image.managed.end()) return image.name;
  return "";
}

std::string UefiDriverImages::NameOf(EFI_HANDLE handle) const {
  // The null test keeps a null handle from matching an image whose own handle is still null.
  for (const UefiDriverImage& image : images_)
    if (image.handle == handle && handle != nullptr) return image.name;
  return "";
}

UefiDriverImage& InstallUefiDriverImage(Platform& platform, const std::string& name, const EFI_GUID& file,
                                        std::optional<std::uint16_t> pci_class) {
  UefiDriverImages* images = const_cast<UefiDriverImages*>(FindUefiDriverImages(platform));
  // The container is made once per platform; later installs add to the same one, so lookups see
  // all images together.
  if (images == nullptr) images = &KeepFindable(platform, std::make_unique<UefiDriverImages>());
  UefiDriverImage& image = images->images_.emplace_back();
  image.name = name;
  image.file = file;
  image.pci_class = pci_class;
  // The path bytes must be in place before li.FilePath takes their address below, and must not be
  // resized afterwards.
  image.file_path = FirmwareFilePath(file);
  EFI_LOADED_IMAGE_PROTOCOL& li = image.loaded_image;
  li.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  li.SystemTable = platform.SystemTable();
  const std::vector<EFI_HANDLE> volumes = platform.handles().HandlesWith(EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID);
  // The image claims to come from the first firmware volume installed so far. Volumes installed
  // later do not change it, and with none the device handle stays null.
  li.DeviceHandle = volumes.empty() ? nullptr : volumes.front();
  li.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(image.file_path.data());
  li.ImageCodeType = EfiBootServicesCode;
  li.ImageDataType = EfiBootServicesData;
  HandleDatabase& handles = platform.handles();
  handles.Install(&image.handle, EFI_LOADED_IMAGE_PROTOCOL_GUID, &image.loaded_image, "platform");
  // Built only after the first Install, which sets image.handle. The binding copies the handle's
  // value twice, as image handle and as driver binding handle, so building it earlier would copy a
  // stale one.
  image.binding = {DriverBindingServices::Supported, DriverBindingServices::Start, DriverBindingServices::Stop,
                   0x10, image.handle, image.handle};
  handles.Install(&image.handle, EFI_DRIVER_BINDING_PROTOCOL_GUID, &image.binding, "platform");
  return image;
}

const UefiDriverImages* FindUefiDriverImages(const Platform& platform) { return FindKept<UefiDriverImages>(platform); }

}  // namespace dxesim::standins

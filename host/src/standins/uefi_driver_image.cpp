#include "dxesim/standins/uefi_driver_image.h"

#include <cstring>

#include "dxesim/handles.h"
#include "dxesim/standins/keep_alive.h"
#include "uefi/device_path.h"
#include "uefi/protocols/firmware_volume2.h"

namespace dxesim::standins {
namespace {

struct DriverBindingServices {
  static bool Own(const ServiceCall& call, EFI_DRIVER_BINDING_PROTOCOL* This) {
    if (This != nullptr && call.platform.handles().HasInterface(EFI_DRIVER_BINDING_PROTOCOL_GUID, This)) return true;
    call.Fault("This is not an installed EFI_DRIVER_BINDING_PROTOCOL instance");
    return false;
  }
  static EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*) {
    ServiceCall call("EFI_DRIVER_BINDING_PROTOCOL.Supported", __builtin_return_address(0));
    return Own(call, This) ? EFI_UNSUPPORTED : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*) {
    ServiceCall call("EFI_DRIVER_BINDING_PROTOCOL.Start", __builtin_return_address(0));
    return Own(call, This) ? EFI_UNSUPPORTED : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE, UINTN, EFI_HANDLE*) {
    ServiceCall call("EFI_DRIVER_BINDING_PROTOCOL.Stop", __builtin_return_address(0));
    return Own(call, This) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
  }
};

// FvFile(file), End.
std::vector<std::uint8_t> FirmwareFilePath(const EFI_GUID& file) {
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH node{};
  node.Header = {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, {sizeof(node), 0}};
  node.FvFileName = file;
  const EFI_END_DEVICE_PATH end{{END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_END_DEVICE_PATH), 0}}};
  std::vector<std::uint8_t> path(sizeof(node) + sizeof(end));
  std::memcpy(path.data(), &node, sizeof(node));
  std::memcpy(path.data() + sizeof(node), &end, sizeof(end));
  return path;
}

}  // namespace

std::string UefiDriverImages::NameOf(EFI_HANDLE handle) const {
  for (const UefiDriverImage& image : images_)
    if (image.handle == handle && handle != nullptr) return image.name;
  return "";
}

UefiDriverImage& InstallUefiDriverImage(Platform& platform, const std::string& name, const EFI_GUID& file) {
  UefiDriverImages* images = const_cast<UefiDriverImages*>(FindUefiDriverImages(platform));
  if (images == nullptr) images = &KeepFindable(platform, std::make_unique<UefiDriverImages>());
  UefiDriverImage& image = images->images_.emplace_back();
  image.name = name;
  image.file = file;
  image.file_path = FirmwareFilePath(file);
  EFI_LOADED_IMAGE_PROTOCOL& li = image.loaded_image;
  li.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  li.SystemTable = platform.SystemTable();
  const std::vector<EFI_HANDLE> volumes = platform.handles().HandlesWith(EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID);
  li.DeviceHandle = volumes.empty() ? nullptr : volumes.front();
  li.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(image.file_path.data());
  li.ImageCodeType = EfiBootServicesCode;
  li.ImageDataType = EfiBootServicesData;
  HandleDatabase& handles = platform.handles();
  handles.Install(&image.handle, EFI_LOADED_IMAGE_PROTOCOL_GUID, &image.loaded_image, "platform");
  image.binding = {DriverBindingServices::Supported, DriverBindingServices::Start, DriverBindingServices::Stop,
                   0x10, image.handle, image.handle};
  handles.Install(&image.handle, EFI_DRIVER_BINDING_PROTOCOL_GUID, &image.binding, "platform");
  return image;
}

const UefiDriverImages* FindUefiDriverImages(const Platform& platform) { return FindKept<UefiDriverImages>(platform); }

}  // namespace dxesim::standins

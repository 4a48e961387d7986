// The SATA controller in RAID mode gets the marker protocol and a driver
// override that makes the two preferred RAID drivers manage it: their image
// handles, found once by the firmware file names in the images' file paths.
#include "raid_override.h"

#include "support/compare.h"
#include "support/pool.h"
#include "uefi/protocols/driver_binding.h"
#include "uefi/protocols/loaded_image.h"
#include "uefi/protocols/sata_raid_marker.h"

namespace southbridge {
namespace {

// Configuration header fields of the SATA controller.
constexpr UINTN kConfigHeaderDwords = 16;
constexpr UINTN kVendorIdOffset = 0x00;
constexpr UINTN kDeviceIdOffset = 0x02;
constexpr UINTN kSubClassOffset = 0x0A;
constexpr UINT8 kRaidSubClass = 0x04;
constexpr UINT16 kIntelVendorId = 0x8086;
constexpr UINT16 kRaidDeviceIds[] = {0x2822, 0x2826, 0x282A};

// Image handles of the preferred drivers, in preference order, then null.
EFI_HANDLE PreferredRaidDrivers[kPreferredRaidDriverCount + 1] = {};
BOOLEAN RaidDriversSearched = FALSE;

EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL gRaidDriverOverride = {GetRaidDriver};

UINT16 HeaderWord(const UINT8* Header, UINTN Offset) { return UINT16(Header[Offset] | Header[Offset + 1] << 8); }

bool IsPreferredRaidController(const UINT8* Header) {
  if (Header[kSubClassOffset] != kRaidSubClass || HeaderWord(Header, kVendorIdOffset) != kIntelVendorId) return false;
  for (UINT16 id : kRaidDeviceIds)
    if (HeaderWord(Header, kDeviceIdOffset) == id) return true;
  return false;
}

// The file name of an image loaded from a firmware file: the first node of
// its file path, when that is a firmware file node; else null.
const EFI_GUID* ImageFileName(EFI_HANDLE ImageHandle) {
  EFI_LOADED_IMAGE_PROTOCOL* image = nullptr;
  if (EFI_ERROR(support::BootServices()->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                                        reinterpret_cast<VOID**>(&image))) ||
      image == nullptr || image->FilePath == nullptr)
    return nullptr;
  const auto* node = reinterpret_cast<const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH*>(image->FilePath);
  const UINTN length = UINTN(node->Header.Length[0]) | UINTN(node->Header.Length[1]) << 8;
  if (node->Header.Type != MEDIA_DEVICE_PATH || node->Header.SubType != MEDIA_PIWG_FW_FILE_DP ||
      length < sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH))
    return nullptr;
  return &node->FvFileName;
}

// The image of the first driver binding (in handle order) whose image was
// loaded from the firmware file Name; null when none is.
EFI_HANDLE FindDriverImageByFile(const EFI_HANDLE* Handles, UINTN Count, const EFI_GUID& Name) {
  for (UINTN i = 0; i < Count; ++i) {
    EFI_DRIVER_BINDING_PROTOCOL* binding = nullptr;
    if (EFI_ERROR(support::BootServices()->HandleProtocol(Handles[i], &EFI_DRIVER_BINDING_PROTOCOL_GUID,
                                                          reinterpret_cast<VOID**>(&binding))) ||
        binding == nullptr)
      continue;
    const EFI_GUID* file = ImageFileName(binding->ImageHandle);
    if (file != nullptr && support::CompareBytes(file, &Name, sizeof(Name)) == 0) return binding->ImageHandle;
  }
  return nullptr;
}

// Fills PreferredRaidDrivers: the second file name is looked for only once
// the first has been found.
EFI_STATUS SearchPreferredRaidDrivers() {
  EFI_HANDLE* handles = nullptr;
  UINTN count = 0;
  EFI_STATUS status = support::BootServices()->LocateHandleBuffer(ByProtocol, &EFI_DRIVER_BINDING_PROTOCOL_GUID,
                                                                  nullptr, &count, &handles);
  if (EFI_ERROR(status)) return status;
  for (UINTN found = 0; found < kPreferredRaidDriverCount; ++found) {
    EFI_HANDLE image = FindDriverImageByFile(handles, count, *RaidDriverFileTable[found]);
    if (image == nullptr) break;
    PreferredRaidDrivers[found] = image;
  }
  support::FreeBootPool(handles);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI GetRaidDriver(EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL*, EFI_HANDLE* DriverImageHandle) {
  if (DriverImageHandle == nullptr) return EFI_INVALID_PARAMETER;
  if (!RaidDriversSearched) {
    RaidDriversSearched = TRUE;
    EFI_STATUS status = SearchPreferredRaidDrivers();
    if (EFI_ERROR(status)) return status;
  }
  if (PreferredRaidDrivers[0] == nullptr) return EFI_NOT_FOUND;
  if (*DriverImageHandle == nullptr) {
    *DriverImageHandle = PreferredRaidDrivers[0];
    return EFI_SUCCESS;
  }
  for (UINTN i = 0; i < kPreferredRaidDriverCount && PreferredRaidDrivers[i] != nullptr; ++i) {
    if (PreferredRaidDrivers[i] != *DriverImageHandle) continue;
    if (PreferredRaidDrivers[i + 1] == nullptr) return EFI_NOT_FOUND;
    *DriverImageHandle = PreferredRaidDrivers[i + 1];
    return EFI_SUCCESS;
  }
  return EFI_INVALID_PARAMETER;
}

VOID OfferRaidDrivers(EFI_HANDLE Controller, EFI_PCI_IO_PROTOCOL* PciIo) {
  UINT32 header[kConfigHeaderDwords] = {};
  if (EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciWidthUint32, 0, kConfigHeaderDwords, header))) return;
  if (!IsPreferredRaidController(reinterpret_cast<const UINT8*>(header))) return;
  EFI_BOOT_SERVICES* bs = support::BootServices();
  EFI_HANDLE handle = Controller;
  bs->InstallProtocolInterface(&handle, &SATA_RAID_MARKER_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, nullptr);
  bs->InstallMultipleProtocolInterfaces(&handle, &EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL_GUID,
                                        &gRaidDriverOverride, nullptr);
}

}  // namespace southbridge

// Device path nodes (UEFI: Device Path Protocol, generic node and the media
// nodes a driver image's file path is made of).
#pragma once

#include "uefi/base.h"

inline constexpr EFI_GUID EFI_DEVICE_PATH_PROTOCOL_GUID = MakeGuid("09576E91-6D3F-11D2-8E39-00A0C969723B");

#pragma pack(push, 1)

struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];  // of the whole node, header included, little endian
};
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4);

inline constexpr UINT8 HARDWARE_DEVICE_PATH = 0x01;
inline constexpr UINT8 ACPI_DEVICE_PATH = 0x02;
inline constexpr UINT8 MESSAGING_DEVICE_PATH = 0x03;
inline constexpr UINT8 MEDIA_DEVICE_PATH = 0x04;
inline constexpr UINT8 BBS_DEVICE_PATH = 0x05;
inline constexpr UINT8 END_DEVICE_PATH_TYPE = 0x7F;

inline constexpr UINT8 HW_PCI_DP = 0x01;
inline constexpr UINT8 ACPI_DP = 0x01;
inline constexpr UINT8 MEDIA_FILEPATH_DP = 0x04;
inline constexpr UINT8 MEDIA_PIWG_FW_FILE_DP = 0x06;
inline constexpr UINT8 MEDIA_PIWG_FW_VOL_DP = 0x07;
inline constexpr UINT8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xFF;
inline constexpr UINT8 END_INSTANCE_DEVICE_PATH_SUBTYPE = 0x01;

// PCI device path node: function and device of a PCI controller.
struct PCI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Function;
  UINT8 Device;
};
static_assert(sizeof(PCI_DEVICE_PATH) == 6);

// ACPI device path node: a device the ACPI namespace names by its _HID and
// _UID, e.g. a PCI root bridge (EISA ID PNP0A03).
struct ACPI_HID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 HID;
  UINT32 UID;
};
static_assert(sizeof(ACPI_HID_DEVICE_PATH) == 12);

// Compressed EISA ID of a PNP device: "PNP" in the low 16 bits, the
// product number above.
constexpr UINT32 EisaPnpId(UINT16 Product) { return (UINT32(Product) << 16) | 0x41D0; }
inline constexpr UINT16 kPnpPciRootBridge = 0x0A03;

// Firmware file path node: the name of a file in a firmware volume.
struct MEDIA_FW_VOL_FILEPATH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID FvFileName;
};
static_assert(sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH) == 20);
static_assert(__builtin_offsetof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH, FvFileName) == 4);

// Firmware volume node: the name of a firmware volume (PI: the device path
// of a firmware volume's handle).
struct MEDIA_FW_VOL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID FvName;
};
static_assert(sizeof(MEDIA_FW_VOL_DEVICE_PATH) == 20);

// End of a device path.
struct EFI_END_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
};
static_assert(sizeof(EFI_END_DEVICE_PATH) == 4);

#pragma pack(pop)

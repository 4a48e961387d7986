// The SATA controller in RAID mode: the marker protocol and a bus-specific
// driver override naming the two preferred RAID drivers, found by the file
// names of their images.
#pragma once

#include "uefi/protocols/bus_specific_driver_override.h"
#include "uefi/protocols/pci_io.h"

namespace southbridge {

// Firmware file names of the preferred RAID drivers, in preference order.
inline constexpr EFI_GUID RAID_DRIVER_FILE_GUID_1 = MakeGuid("BB65942B-521F-4EC3-BAF9-A92540CF60D2");
inline constexpr EFI_GUID RAID_DRIVER_FILE_GUID_2 = MakeGuid("8F5A2E02-538C-4D59-B920-C4786ACBC552");
inline constexpr const EFI_GUID* RaidDriverFileTable[] = {&RAID_DRIVER_FILE_GUID_1, &RAID_DRIVER_FILE_GUID_2};
inline constexpr UINTN kPreferredRaidDriverCount = sizeof(RaidDriverFileTable) / sizeof(RaidDriverFileTable[0]);

// The GetDriver member of the override.
EFI_STATUS EFIAPI GetRaidDriver(EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL* This, EFI_HANDLE* DriverImageHandle);

// Reads the controller's configuration header through PciIo; in RAID mode
// with a listed Intel device ID, installs the marker and the override on
// Controller.
VOID OfferRaidDrivers(EFI_HANDLE Controller, EFI_PCI_IO_PROTOCOL* PciIo);

}  // namespace southbridge

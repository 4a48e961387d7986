// EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL (UEFI 2.9, section 11.3): a bus
// driver's list of the drivers that should manage a controller, asked by
// ConnectController before the other drivers.
#pragma once

#include "uefi/system_table.h"

inline constexpr EFI_GUID EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL_GUID =
    MakeGuid("3BC1B285-8A15-4A82-AABF-4D7D13FB3265");

struct EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL;

// *DriverImageHandle null: the first driver; else the one after it.
// EFI_NOT_FOUND past the last; EFI_INVALID_PARAMETER for a handle the list
// does not hold.
using EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_GET_DRIVER =
    EFI_STATUS(EFIAPI*)(EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL* This, EFI_HANDLE* DriverImageHandle);

struct EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL {
  EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_GET_DRIVER GetDriver;
};
static_assert(sizeof(EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL) == 8);

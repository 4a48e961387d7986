// EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL (UEFI 2.7, section 10.4): a bus
// driver's list of the drivers that should manage one of its controllers
// first (e.g. a PCI option ROM's driver).
#pragma once

#include "uefi/base.h"

constexpr EFI_GUID EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL_GUID =
    MakeGuid("3BC1B285-8A15-4A82-AABF-4D7D13FB3265");

struct EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL;

// On entry *DriverImageHandle is null (the first driver) or the one
// returned before; on return the next one. EFI_NOT_FOUND past the last.
using EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_GET_DRIVER =
    EFI_STATUS(EFIAPI*)(EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL* This, EFI_HANDLE* DriverImageHandle);

struct EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL {
  EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_GET_DRIVER GetDriver;
};
static_assert(sizeof(EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL) == 8);

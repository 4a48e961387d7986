// The PCH's PCI Express root ports: which PCI device and function each one
// (index 0-23, "RP01" to "RP24" in the DSDT) answers at, as the
// function-assignment registers of its controller report it.
#pragma once

#include "uefi/base.h"

namespace southbridge {

// One root-port controller: its PCI device, its sideband port and the index
// of the first of its four root ports.
struct ROOT_PORT_CONTROLLER {
  UINT8 Device;
  UINT8 SidebandPort;
  UINT8 FirstRootPort;
};
inline constexpr UINTN kRootPortsPerController = 4;
inline constexpr ROOT_PORT_CONTROLLER RootPortControllerTable[] = {
    {0x1C, 0xE0, 0}, {0x1C, 0xE1, 4}, {0x1D, 0xE2, 8}, {0x1D, 0xE3, 12}, {0x1B, 0xE4, 16}, {0x1B, 0xC9, 20},
};
inline constexpr UINTN kRootPortCount =
    kRootPortsPerController * (sizeof(RootPortControllerTable) / sizeof(RootPortControllerTable[0]));
static_assert(kRootPortCount == 24);

// Device and function of root port RootPortIndex. EFI_INVALID_PARAMETER
// when the index is not below the PCH's root-port count.
EFI_STATUS GetRootPortLocation(UINTN RootPortIndex, UINT8* Device, UINT8* Function);

// The root port a controller reports at Device and Function.
// EFI_INVALID_PARAMETER for a combination the PCH cannot have;
// EFI_UNSUPPORTED when no controller of that device reports the function.
EFI_STATUS FindRootPortIndex(UINT8 Device, UINT8 Function, UINTN* RootPortIndex);

}  // namespace southbridge

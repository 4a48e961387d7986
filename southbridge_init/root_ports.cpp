// Root-port locations from the function-assignment registers: register 0 of
// each controller's sideband space holds, for its k-th root port, the PCI
// function in bits 4k+2..4k.
#include "root_ports.h"

#include "hw/seam.h"
#include "support/pch.h"

namespace southbridge {
namespace {

constexpr UINT64 kPchSidebandBase = 0xFD000000;
constexpr unsigned kSidebandPortShift = 16;
constexpr unsigned kFunctionFieldBits = 4;
constexpr UINT32 kFunctionFieldMask = 0x7;
constexpr UINT8 kPciFunctions = 8;

UINT32 FunctionAssignment(const ROOT_PORT_CONTROLLER& Controller) {
  return hw::MmioRead32(kPchSidebandBase | UINT64(Controller.SidebandPort) << kSidebandPortShift);
}

UINT8 AssignedFunction(UINT32 Assignment, UINTN PortInController) {
  return UINT8((Assignment >> (kFunctionFieldBits * PortInController)) & kFunctionFieldMask);
}

// Whether the PCH can have a root port at Device and Function: the function
// plus the index of the device's first root port lies below the PCH's
// root-port count.
bool CombinationPossible(UINT8 Device, UINT8 Function, UINTN MaxRootPorts) {
  if (Function >= kPciFunctions) return false;
  for (const ROOT_PORT_CONTROLLER& c : RootPortControllerTable)
    if (c.Device == Device) return UINTN(Function) + c.FirstRootPort < MaxRootPorts;
  return false;
}

}  // namespace

EFI_STATUS GetRootPortLocation(UINTN RootPortIndex, UINT8* Device, UINT8* Function) {
  if (RootPortIndex >= support::QueryPchMaxRootPorts() || RootPortIndex >= kRootPortCount)
    return EFI_INVALID_PARAMETER;
  const ROOT_PORT_CONTROLLER& c = RootPortControllerTable[RootPortIndex / kRootPortsPerController];
  *Device = c.Device;
  *Function = AssignedFunction(FunctionAssignment(c), RootPortIndex - c.FirstRootPort);
  return EFI_SUCCESS;
}

EFI_STATUS FindRootPortIndex(UINT8 Device, UINT8 Function, UINTN* RootPortIndex) {
  if (!CombinationPossible(Device, Function, support::QueryPchMaxRootPorts())) return EFI_INVALID_PARAMETER;
  for (const ROOT_PORT_CONTROLLER& c : RootPortControllerTable) {
    if (c.Device != Device) continue;
    const UINT32 assignment = FunctionAssignment(c);
    for (UINTN k = 0; k < kRootPortsPerController; ++k) {
      if (AssignedFunction(assignment, k) == Function) {
        *RootPortIndex = c.FirstRootPort + k;
        return EFI_SUCCESS;
      }
    }
  }
  return EFI_UNSUPPORTED;
}

}  // namespace southbridge

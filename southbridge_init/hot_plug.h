// EFI_PCI_HOT_PLUG_INIT_PROTOCOL's members: the root hot-plug controllers
// (the PCH's root ports and the north bridge's PCI Express ports) and the
// resources the PCI bus driver sets aside behind each, from "Setup".
#pragma once

#include "uefi/protocols/pci_hot_plug_init.h"

namespace southbridge {

// Every controller is initialised at once.
EFI_STATUS EFIAPI GetRootHpcList(EFI_PCI_HOT_PLUG_INIT_PROTOCOL* This, UINTN* HpcCount, EFI_HPC_LOCATION** HpcList);
EFI_STATUS EFIAPI InitializeRootHpc(EFI_PCI_HOT_PLUG_INIT_PROTOCOL* This, EFI_DEVICE_PATH_PROTOCOL* HpcDevicePath,
                                    UINT64 HpcPciAddress, EFI_EVENT Event, EFI_HPC_STATE* HpcState);
// *Padding: a new EfiBootServicesData buffer the caller frees, holding four
// QWORD address space descriptors (bus numbers, memory, prefetchable memory,
// I/O) and an End Tag.
EFI_STATUS EFIAPI GetResourcePadding(EFI_PCI_HOT_PLUG_INIT_PROTOCOL* This, EFI_DEVICE_PATH_PROTOCOL* HpcDevicePath,
                                     UINT64 HpcPciAddress, EFI_HPC_STATE* HpcState, VOID** Padding,
                                     EFI_HPC_PADDING_ATTRIBUTES* Attributes);

// A root hot-plug controller: its device and function on bus 0.
struct ROOT_HPC {
  UINT8 Device;
  UINT8 Function;
};
inline constexpr UINTN kRootHpcCount = 27;
inline constexpr UINTN kFirstNorthbridgeHpc = 24;  // entries 24-26: device 1, functions 0-2
inline constexpr UINT8 kNorthbridgePortDevice = 0x01;
inline constexpr UINT8 kNorthbridgePorts = 3;
inline constexpr UINT8 kRootPortDevices[] = {0x1C, 0x1D, 0x1B};
inline constexpr UINT8 kPciFunctions = 8;

// The controllers in list order: every function of each root-port device,
// then the north bridge's ports.
struct ROOT_HPC_TABLE {
  ROOT_HPC Hpc[kRootHpcCount];
};
constexpr ROOT_HPC_TABLE MakeRootHpcTable() {
  ROOT_HPC_TABLE table = {};
  UINTN n = 0;
  for (UINT8 device : kRootPortDevices)
    for (UINT8 function = 0; function < kPciFunctions; ++function) table.Hpc[n++] = {device, function};
  for (UINT8 function = 0; function < kNorthbridgePorts; ++function) table.Hpc[n++] = {kNorthbridgePortDevice, function};
  return table;
}
inline constexpr ROOT_HPC_TABLE RootHpcTable = MakeRootHpcTable();
static_assert(RootHpcTable.Hpc[kFirstNorthbridgeHpc].Device == kNorthbridgePortDevice);
static_assert(RootHpcTable.Hpc[kFirstNorthbridgeHpc - 1].Device == 0x1B);

// The root-bridge PCI address of a controller: bus 0, register 0.
constexpr UINT64 RootHpcPciAddress(const ROOT_HPC& Hpc) { return UINT64(Hpc.Device) << 16 | UINT64(Hpc.Function) << 8; }

}  // namespace southbridge

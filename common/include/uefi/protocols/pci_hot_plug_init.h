// EFI_PCI_HOT_PLUG_INIT_PROTOCOL (PI 1.7, volume 5, section 12.6): the
// platform's root hot-plug controllers and the resources to set aside behind
// each of them.
#pragma once

#include "uefi/device_path.h"
#include "uefi/system_table.h"

// Specifies how the PCI bus driver learns about hot-plug slots before it assigns resources. It
// gets the controller list from GetRootHpcList, starts each one with InitializeRootHpc, and asks
// GetResourcePadding how much to reserve, identifying the controller by the device path from the
// list.
constexpr EFI_GUID EFI_PCI_HOT_PLUG_INIT_PROTOCOL_GUID = MakeGuid("AA0E8BC1-DABC-46B0-A844-37B8169B2BEA");

using EFI_HPC_STATE = UINT16;
// The states are separate bits, so a controller that is both initialized and enabled reports 0x03.
constexpr EFI_HPC_STATE EFI_HPC_STATE_INITIALIZED = 0x01;
constexpr EFI_HPC_STATE EFI_HPC_STATE_ENABLED = 0x02;

struct EFI_HPC_LOCATION {
  EFI_DEVICE_PATH_PROTOCOL* HpcDevicePath;
  EFI_DEVICE_PATH_PROTOCOL* HpcBusDevicePath;
};
static_assert(sizeof(EFI_HPC_LOCATION) == 16);

// Says whether the padding applies to the controller's own PCI bus or to the whole root bridge.
enum EFI_HPC_PADDING_ATTRIBUTES : UINT32 { EfiPaddingPciBus, EfiPaddingPciRootBridge };

struct EFI_PCI_HOT_PLUG_INIT_PROTOCOL;

struct EFI_PCI_HOT_PLUG_INIT_PROTOCOL {
  EFI_STATUS(EFIAPI* GetRootHpcList)(EFI_PCI_HOT_PLUG_INIT_PROTOCOL* This, UINTN* HpcCount,
                                     EFI_HPC_LOCATION** HpcList);
  // With a non-null Event the call may return before initialization is done, and the event is
  // signaled on completion.
  EFI_STATUS(EFIAPI* InitializeRootHpc)(EFI_PCI_HOT_PLUG_INIT_PROTOCOL* This, EFI_DEVICE_PATH_PROTOCOL* HpcDevicePath,
                                        UINT64 HpcPciAddress, EFI_EVENT Event, EFI_HPC_STATE* HpcState);
  EFI_STATUS(EFIAPI* GetResourcePadding)(EFI_PCI_HOT_PLUG_INIT_PROTOCOL* This,
                                         EFI_DEVICE_PATH_PROTOCOL* HpcDevicePath, UINT64 HpcPciAddress,
                                         EFI_HPC_STATE* HpcState, VOID** Padding,
                                         EFI_HPC_PADDING_ATTRIBUTES* Attributes);
};
static_assert(offsetof(EFI_PCI_HOT_PLUG_INIT_PROTOCOL, GetResourcePadding) == 16);
static_assert(sizeof(EFI_PCI_HOT_PLUG_INIT_PROTOCOL) == 24);

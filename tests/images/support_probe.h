// The protocol that the test-only probe images install on their image
// handle: the addresses of their driver-wide state and every support-layer
// helper, so that tests can drive the helpers as code inside an image and
// look at each image's own state.
#pragma once

#include "support/driver_support.h"
#include "uefi/protocols/pcd.h"
#include "uefi/protocols/status_code.h"

inline constexpr EFI_GUID SUPPORT_PROBE_PROTOCOL_GUID = MakeGuid("6F0A7C52-1E3B-4D8A-9C27-B45E10D3A9F1");

struct SUPPORT_PROBE_PROTOCOL {
  // Driver-wide state of the image.
  support::DriverGlobals* Driver;
  EFI_STATUS_CODE_PROTOCOL** StatusCodeCache;
  PCD_PROTOCOL** PcdCache;
  UINT32* PchSeriesCache;
  UINT32* PchGenerationCache;

  VOID*(EFIAPI* AllocateBootPool)(UINTN Size);
  VOID*(EFIAPI* AllocateZeroBootPool)(UINTN Size);
  EFI_STATUS(EFIAPI* LocateStatusCodeService)();
  EFI_STATUS(EFIAPI* ReportProgressCode)(UINT32 Type, UINT32 Value);
  VOID*(EFIAPI* LocateGuidHob)(const EFI_GUID* Guid);
  VOID*(EFIAPI* FindConfigurationTable)(const EFI_SYSTEM_TABLE* SystemTable, const EFI_GUID* Guid);
  EFI_STATUS(EFIAPI* CreateReadyToBootEvent)(EFI_EVENT_NOTIFY NotifyFunction, VOID* Context, EFI_EVENT* Event);
  EFI_STATUS(EFIAPI* RegisterProtocolCallback)(const EFI_GUID* ProtocolGuid, EFI_EVENT_NOTIFY NotifyFunction,
                                               EFI_EVENT* Event, VOID** Registration);
  PCD_PROTOCOL*(EFIAPI* GetPcdProtocol)();
  INTN(EFIAPI* CompareBytes)(const VOID* A, const VOID* B, UINTN Length);
  // The in/out-ECX form (Ecx must not be null) and the leaf-only form.
  UINT32(EFIAPI* ReadCpuidInOutEcx)(UINT32 Leaf, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx);
  UINT32(EFIAPI* ReadCpuidLeafOnly)(UINT32 Leaf, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx);
  BOOLEAN(EFIAPI* ReadInterruptFlag)();
  VOID(EFIAPI* ClearInterruptFlag)();
  VOID(EFIAPI* SetInterruptFlag)();
  UINT8(EFIAPI* PciCfgRead8)(UINT64 Address);
  UINT16(EFIAPI* PciCfgRead16)(UINT64 Address);
  UINT32(EFIAPI* PciCfgRead32)(UINT64 Address);
  UINT8(EFIAPI* PciCfgWrite8)(UINT64 Address, UINT8 Value);
  UINT8(EFIAPI* PciCfgOr8)(UINT64 Address, UINT8 Mask);
  UINT32(EFIAPI* QueryPchSeries)();
  UINT32(EFIAPI* QueryPchGeneration)();
  UINT8(EFIAPI* QueryPchMaxRootPorts)();
  VOID(EFIAPI* FreeBootPool)(VOID* Buffer);
  // AllocateLowBlock and FreeLowBlock, the block's two fields passed apart.
  VOID*(EFIAPI* AllocateLowBlock)(EFI_MEMORY_TYPE Type, UINTN Size, BOOLEAN* Page);
  VOID(EFIAPI* FreeLowBlock)(VOID* Address, BOOLEAN Page);
};

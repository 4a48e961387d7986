// Helpers every driver image carries: the common start step and the
// boot-services helpers built on the pointers it records. Each image has its
// own copy of this state.
#pragma once

#include "uefi/hob.h"
#include "uefi/system_table.h"

namespace support {

// Driver-wide pointers recorded by the common start step.
struct DriverGlobals {
  EFI_HANDLE ImageHandle;
  EFI_SYSTEM_TABLE* SystemTable;
  EFI_BOOT_SERVICES* BootServices;
  EFI_RUNTIME_SERVICES* RuntimeServices;
  VOID* HobList;
};
extern DriverGlobals gDriver;

// Records the firmware pointers and finds the HOB list. First thing every
// driver's entry point does.
void CommonDriverStart(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

}  // namespace support

// Every image's entry point has this name and signature; on the host it is
// the only symbol an image exports.
#if defined(DXESIM_HOST)
#define DXE_DRIVER_ENTRY extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI DriverEntry
#else
#define DXE_DRIVER_ENTRY extern "C" EFI_STATUS EFIAPI DriverEntry
#endif

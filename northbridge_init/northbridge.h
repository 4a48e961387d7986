// The north-bridge driver's operations and driver-wide state. Each
// operation lives in the file named by its subject.
#pragma once

#include "nb_platform_data.h"
#include "nb_setup_data.h"
#include "uefi/protocols/variable_lock_request.h"
#include "uefi/system_table.h"

namespace northbridge {

// --- Driver-wide state ------------------------------------------------------
// The start-time setup record (null when its allocation failed).
extern NB_SETUP_DATA* gStartSetupData;
// The lock interface once found; null until then.
extern VARIABLE_LOCK_REQUEST_PROTOCOL* gVariableLock;
// The MCFG notification's event, signalled once by the start sequence.
extern EFI_EVENT gMcfgEvent;
// The platform-data record, zero at load.
extern NB_PLATFORM_DATA gNbPlatformData;

// --- Start --------------------------------------------------------------------
EFI_STATUS InitializeNorthbridge(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// --- Setup data, memory ceiling, variable locks ----------------------------
// Fills Record (kNbSetupDataSize bytes, owned by the caller) from "Setup".
VOID ReadNorthbridgeSetupData(EFI_RUNTIME_SERVICES* Services, NB_SETUP_DATA* Record);
// Keeps "MemCeil." in step with the record's memory-ceiling option.
VOID UpdateMemoryCeiling(const NB_SETUP_DATA* Record);
// Asks the variable service to lock "MemoryConfig" and "SaPegData". A
// notification; also called directly with a null event.
VOID EFIAPI LockMemoryVariables(EFI_EVENT Event, VOID* Context);

// --- Legacy segments ------------------------------------------------------------
// Without legacy BIOS platform support, turns off memory access to the
// 0xE0000-0xFFFFF segments in the host bridge.
VOID CloseLegacySegmentsWithoutCsm();

// --- Memory information and platform data -------------------------------------
// EFI_NOT_FOUND without the memory-information HOB, else EFI_SUCCESS.
EFI_STATUS ImportMemoryInfo();
EFI_STATUS PublishNbPlatformData();

// --- Notifications ---------------------------------------------------------------
VOID EFIAPI InstallMcfgTable(EFI_EVENT Event, VOID* Context);
VOID EFIAPI FillNbDataArea(EFI_EVENT Event, VOID* Context);
VOID EFIAPI ClearTallPanelFrameBuffer(EFI_EVENT Event, VOID* Context);

}  // namespace northbridge

// acpi_manager's start-up and the pieces of it that live beside the store:
// the static tables of the firmware volume and the ready-to-boot WSMT.
#pragma once

#include "support/acpi_table_file.h"
#include "uefi/system_table.h"

namespace acpi_manager {

// The start-up sequence; its status is the entry point's.
EFI_STATUS InitializeAcpiManager(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// Adds every raw section of ACPI_TABLE_FILE_GUID (from the first volume that
// holds the file) through SetAcpiTable, in section order; stops silently at
// the first failing read or add.
void LoadFirmwareVolumeTables();

// Ready-to-boot: replaces the first stored WSMT (if any) with the
// platform's, ProtectionFlags 0.
VOID EFIAPI InstallWsmt(EFI_EVENT Event, VOID* Context);

}  // namespace acpi_manager

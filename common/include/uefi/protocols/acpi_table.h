// EFI_ACPI_TABLE_PROTOCOL (UEFI 2.9, section 20.2): installs and removes
// ACPI tables; an installed table is visible to the OS at once.
#pragma once

#include "uefi/base.h"

// Gives callers the binary interface for handing ACPI tables to the firmware and taking them back.
// The key InstallAcpiTable writes through TableKey is what UninstallAcpiTable needs later, so a
// caller that means to remove a table has to keep it.
constexpr EFI_GUID EFI_ACPI_TABLE_PROTOCOL_GUID = MakeGuid("FFE06BDD-6107-46A6-7BB2-5A9C7EC5275C");

struct EFI_ACPI_TABLE_PROTOCOL;

using EFI_ACPI_TABLE_INSTALL_ACPI_TABLE = EFI_STATUS(EFIAPI*)(EFI_ACPI_TABLE_PROTOCOL* This,
                                                               VOID* AcpiTableBuffer,
                                                               UINTN AcpiTableBufferSize,
                                                               UINTN* TableKey);
using EFI_ACPI_TABLE_UNINSTALL_ACPI_TABLE = EFI_STATUS(EFIAPI*)(EFI_ACPI_TABLE_PROTOCOL* This,
                                                                 UINTN TableKey);

struct EFI_ACPI_TABLE_PROTOCOL {
  EFI_ACPI_TABLE_INSTALL_ACPI_TABLE InstallAcpiTable;
  EFI_ACPI_TABLE_UNINSTALL_ACPI_TABLE UninstallAcpiTable;
};
// Two 8-byte function pointers, which ties this layout to a 64-bit build.
static_assert(sizeof(EFI_ACPI_TABLE_PROTOCOL) == 16);

// The ACPI support protocol (Framework) and ACPI table protocol (UEFI)
// instances of acpi_manager and their members. SetAcpiTable is the one
// operation that changes the store; the others are built on it.
#pragma once

#include "table_store.h"
#include "uefi/protocols/acpi_support.h"
#include "uefi/protocols/acpi_table.h"

namespace acpi_manager {

// The driver's instances, installed once on one handle at start.
extern EFI_ACPI_SUPPORT_PROTOCOL gAcpiSupportProtocol;
extern EFI_ACPI_TABLE_PROTOCOL gAcpiTableProtocol;

// Fills the two instances' member pointers.
void InitializeAcpiProtocolInstances();

// EFI_ACPI_SUPPORT_PROTOCOL members; This must be gAcpiSupportProtocol.
EFI_STATUS EFIAPI GetAcpiTable(EFI_ACPI_SUPPORT_PROTOCOL* This, INTN Index, VOID** Table,
                               EFI_ACPI_TABLE_VERSION* Version, UINTN* Handle);
EFI_STATUS EFIAPI SetAcpiTable(EFI_ACPI_SUPPORT_PROTOCOL* This, VOID* Table, BOOLEAN Checksum,
                               EFI_ACPI_TABLE_VERSION Version, UINTN* Handle);
EFI_STATUS EFIAPI PublishTables(EFI_ACPI_SUPPORT_PROTOCOL* This, EFI_ACPI_TABLE_VERSION Version);

// EFI_ACPI_TABLE_PROTOCOL members; This is not looked at.
EFI_STATUS EFIAPI InstallAcpiTable(EFI_ACPI_TABLE_PROTOCOL* This, VOID* AcpiTableBuffer,
                                   UINTN AcpiTableBufferSize, UINTN* TableKey);
EFI_STATUS EFIAPI UninstallAcpiTable(EFI_ACPI_TABLE_PROTOCOL* This, UINTN TableKey);

}  // namespace acpi_manager

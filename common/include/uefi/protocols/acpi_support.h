// EFI_ACPI_SUPPORT_PROTOCOL (Intel Platform Innovation Framework for EFI,
// ACPI Specification 0.9, "ACPI Support Protocol"): the Framework interface
// through which drivers read, add, replace and remove ACPI tables and ask
// for the root tables to be published. Members in their specification order.
#pragma once

#include "acpi/description_header.h"
#include "uefi/base.h"

constexpr EFI_GUID EFI_ACPI_SUPPORT_PROTOCOL_GUID = MakeGuid("DBFF9D55-89B7-46DA-BDDF-677D3DC0241D");

struct EFI_ACPI_SUPPORT_PROTOCOL;

// Returns a pool copy of the table at Index (the caller frees it), its
// version bits and its handle.
using EFI_ACPI_GET_ACPI_TABLE = EFI_STATUS(EFIAPI*)(EFI_ACPI_SUPPORT_PROTOCOL* This, INTN Index,
                                                     VOID** Table, EFI_ACPI_TABLE_VERSION* Version,
                                                     UINTN* Handle);
// Table and *Handle 0: add; no Table and *Handle set: remove; both: replace.
using EFI_ACPI_SET_ACPI_TABLE = EFI_STATUS(EFIAPI*)(EFI_ACPI_SUPPORT_PROTOCOL* This, VOID* Table,
                                                     BOOLEAN Checksum, EFI_ACPI_TABLE_VERSION Version,
                                                     UINTN* Handle);
// Publishes the root tables for the given ACPI version(s).
using EFI_ACPI_PUBLISH_TABLES = EFI_STATUS(EFIAPI*)(EFI_ACPI_SUPPORT_PROTOCOL* This,
                                                     EFI_ACPI_TABLE_VERSION Version);

struct EFI_ACPI_SUPPORT_PROTOCOL {
  EFI_ACPI_GET_ACPI_TABLE GetAcpiTable;
  EFI_ACPI_SET_ACPI_TABLE SetAcpiTable;
  EFI_ACPI_PUBLISH_TABLES PublishTables;
};
static_assert(sizeof(EFI_ACPI_SUPPORT_PROTOCOL) == 24);
static_assert(offsetof(EFI_ACPI_SUPPORT_PROTOCOL, PublishTables) == 16);

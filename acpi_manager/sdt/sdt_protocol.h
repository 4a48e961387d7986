// acpi_manager's EFI_ACPI_SDT_PROTOCOL: the stored tables by index, the
// notification of every table added later, and the AML of a stored DSDT or
// SSDT opened as a tree of objects whose options can be read and overwritten
// in place in the store's copy.
#pragma once

#include "acpi/description_header.h"
#include "aml/aml_parser.h"
#include "table_store.h"
#include "uefi/protocols/acpi_sdt.h"

namespace acpi_manager {

// Every ACPI version from 1.0B to 6.0 (EFI_ACPI_TABLE_VERSION bits 1 to 6).
constexpr EFI_ACPI_TABLE_VERSION kAcpiSdtVersions = EFI_ACPI_TABLE_VERSION_1_0B | EFI_ACPI_TABLE_VERSION_2_0 |
                                                    EFI_ACPI_TABLE_VERSION_3_0 | EFI_ACPI_TABLE_VERSION_4_0 |
                                                    EFI_ACPI_TABLE_VERSION_5_0 | EFI_ACPI_TABLE_VERSION_6_0;
static_assert(kAcpiSdtVersions == 0x7E);

// The driver's instance, installed at start next to the ACPI support and
// ACPI table protocols.
extern EFI_ACPI_SDT_PROTOCOL gAcpiSdtProtocol;

// Fills the instance: AcpiVersion and the ten members.
void InitializeAcpiSdtProtocolInstance();

// The header of the first stored table (store order) that holds Address,
// or null.
EFI_ACPI_DESCRIPTION_HEADER* FindStoredTableByAddress(const VOID* Address);

// Tags of the two handle kinds ("EAHS" and "EARH" in memory order).
constexpr UINT32 kAcpiSdtObjectHandleSignature = 0x53484145;
constexpr UINT32 kAcpiSdtTableHandleSignature = 0x48524145;

// The record behind every EFI_ACPI_HANDLE handed out, kept small: every
// handle is a pool buffer of its own, and a walk opens one per object.
//  Signature: one of the two tags above.
//  Size:      the object's size; for a table handle the table's Length less
//             its header (both fit in 32 bits, as a table's Length does).
//  Object:    the object's first AML byte; for a table handle the first byte
//             after the table's header.
//  Row:       the object's opcode row (object handles).
//  LayoutGeneration: the count of SetOption calls the layout was measured
//             at (see LayoutOf).
//  Modified:  set by SetOption; Close then fixes the table's checksum.
//  Table:     the table (table handles only).
//  Layout:    where the object's options and term list lie (object handles),
//             measured when it is opened and again after any SetOption has
//             changed AML bytes.
struct AcpiSdtHandle {
  UINT32 Signature;
  UINT32 Size;
  UINT8* Object;
  const aml::AmlOpcodeRow* Row;
  UINT32 LayoutGeneration;
  BOOLEAN Modified;
  union {
    EFI_ACPI_DESCRIPTION_HEADER* Table;
    aml::AmlObjectLayout Layout;
  };
};
static_assert(sizeof(AcpiSdtHandle) == 64);

// The protocol's members.
EFI_STATUS EFIAPI SdtGetAcpiTable(UINTN Index, EFI_ACPI_SDT_HEADER** Table, EFI_ACPI_TABLE_VERSION* Version,
                                  UINTN* TableKey);
EFI_STATUS EFIAPI SdtRegisterNotify(BOOLEAN Register, EFI_ACPI_NOTIFICATION_FN Notification);
EFI_STATUS EFIAPI SdtOpen(VOID* Buffer, EFI_ACPI_HANDLE* Handle);
EFI_STATUS EFIAPI SdtOpenSdt(UINTN TableKey, EFI_ACPI_HANDLE* Handle);
EFI_STATUS EFIAPI SdtClose(EFI_ACPI_HANDLE Handle);
EFI_STATUS EFIAPI SdtGetChild(EFI_ACPI_HANDLE ParentHandle, EFI_ACPI_HANDLE* Handle);
EFI_STATUS EFIAPI SdtGetOption(EFI_ACPI_HANDLE Handle, UINTN Index, EFI_ACPI_DATA_TYPE* DataType, const VOID** Data,
                               UINTN* DataSize);
EFI_STATUS EFIAPI SdtSetOption(EFI_ACPI_HANDLE Handle, UINTN Index, const VOID* Data, UINTN DataSize);
EFI_STATUS EFIAPI SdtFindPath(EFI_ACPI_HANDLE HandleIn, VOID* AcpiPath, EFI_ACPI_HANDLE* HandleOut);

}  // namespace acpi_manager

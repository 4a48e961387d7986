// EFI_ACPI_SDT_PROTOCOL (PI 1.7, Volume 5, section 9 "ACPI System Description
// Table Protocol"): enumerate the stored ACPI tables, be told of new ones, and
// walk and patch the AML of a DSDT or SSDT as a tree of objects.
#pragma once

#include "uefi/base.h"

constexpr EFI_GUID EFI_ACPI_SDT_PROTOCOL_GUID = MakeGuid("EB97088E-CFDF-49C6-BE4B-D906A5B20E86");

// Bit set of ACPI versions (EFI_ACPI_TABLE_VERSION_NONE = bit 0, 1.0B = bit 1,
// 2.0 = bit 2, ... 5.0 = bit 5).
using EFI_ACPI_TABLE_VERSION = UINT32;

// Opaque to callers: what Open, OpenSdt, GetChild and FindPath hand out.
using EFI_ACPI_HANDLE = VOID*;

// What GetOption reports an option to be.
using EFI_ACPI_DATA_TYPE = UINT32;
constexpr EFI_ACPI_DATA_TYPE EFI_ACPI_DATA_TYPE_NONE = 0;
constexpr EFI_ACPI_DATA_TYPE EFI_ACPI_DATA_TYPE_OPCODE = 1;
constexpr EFI_ACPI_DATA_TYPE EFI_ACPI_DATA_TYPE_NAME_STRING = 2;
constexpr EFI_ACPI_DATA_TYPE EFI_ACPI_DATA_TYPE_OP = 3;
constexpr EFI_ACPI_DATA_TYPE EFI_ACPI_DATA_TYPE_UINT = 4;
constexpr EFI_ACPI_DATA_TYPE EFI_ACPI_DATA_TYPE_STRING = 5;
constexpr EFI_ACPI_DATA_TYPE EFI_ACPI_DATA_TYPE_CHILD = 6;

// The standard ACPI description header as the SDT protocol names it.
struct __attribute__((packed)) EFI_ACPI_SDT_HEADER {
  UINT32 Signature;
  UINT32 Length;
  UINT8 Revision;
  UINT8 Checksum;
  CHAR8 OemId[6];
  CHAR8 OemTableId[8];
  UINT32 OemRevision;
  UINT32 CreatorId;
  UINT32 CreatorRevision;
};
static_assert(sizeof(EFI_ACPI_SDT_HEADER) == 36);
static_assert(offsetof(EFI_ACPI_SDT_HEADER, Length) == 4);
static_assert(offsetof(EFI_ACPI_SDT_HEADER, Checksum) == 9);
static_assert(offsetof(EFI_ACPI_SDT_HEADER, OemId) == 10);
static_assert(offsetof(EFI_ACPI_SDT_HEADER, OemTableId) == 16);
static_assert(offsetof(EFI_ACPI_SDT_HEADER, OemRevision) == 24);
static_assert(offsetof(EFI_ACPI_SDT_HEADER, CreatorId) == 28);
static_assert(offsetof(EFI_ACPI_SDT_HEADER, CreatorRevision) == 32);

using EFI_ACPI_NOTIFICATION_FN = EFI_STATUS(EFIAPI*)(EFI_ACPI_SDT_HEADER* Table, EFI_ACPI_TABLE_VERSION Version,
                                                     UINTN TableKey);

using EFI_ACPI_GET_ACPI_TABLE2 = EFI_STATUS(EFIAPI*)(UINTN Index, EFI_ACPI_SDT_HEADER** Table,
                                                     EFI_ACPI_TABLE_VERSION* Version, UINTN* TableKey);
using EFI_ACPI_REGISTER_NOTIFY = EFI_STATUS(EFIAPI*)(BOOLEAN Register, EFI_ACPI_NOTIFICATION_FN Notification);
using EFI_ACPI_OPEN = EFI_STATUS(EFIAPI*)(VOID* Buffer, EFI_ACPI_HANDLE* Handle);
using EFI_ACPI_OPEN_SDT = EFI_STATUS(EFIAPI*)(UINTN TableKey, EFI_ACPI_HANDLE* Handle);
using EFI_ACPI_CLOSE = EFI_STATUS(EFIAPI*)(EFI_ACPI_HANDLE Handle);
using EFI_ACPI_GET_CHILD = EFI_STATUS(EFIAPI*)(EFI_ACPI_HANDLE ParentHandle, EFI_ACPI_HANDLE* Handle);
using EFI_ACPI_GET_OPTION = EFI_STATUS(EFIAPI*)(EFI_ACPI_HANDLE Handle, UINTN Index, EFI_ACPI_DATA_TYPE* DataType,
                                                const VOID** Data, UINTN* DataSize);
using EFI_ACPI_SET_OPTION = EFI_STATUS(EFIAPI*)(EFI_ACPI_HANDLE Handle, UINTN Index, const VOID* Data,
                                                UINTN DataSize);
using EFI_ACPI_FIND_PATH = EFI_STATUS(EFIAPI*)(EFI_ACPI_HANDLE HandleIn, VOID* AcpiPath, EFI_ACPI_HANDLE* HandleOut);

struct EFI_ACPI_SDT_PROTOCOL {
  EFI_ACPI_TABLE_VERSION AcpiVersion;
  EFI_ACPI_GET_ACPI_TABLE2 GetAcpiTable;
  EFI_ACPI_REGISTER_NOTIFY RegisterNotify;
  EFI_ACPI_OPEN Open;
  EFI_ACPI_OPEN_SDT OpenSdt;
  EFI_ACPI_CLOSE Close;
  EFI_ACPI_GET_CHILD GetChild;
  EFI_ACPI_GET_OPTION GetOption;
  EFI_ACPI_SET_OPTION SetOption;
  EFI_ACPI_FIND_PATH FindPath;
};
static_assert(offsetof(EFI_ACPI_SDT_PROTOCOL, GetAcpiTable) == 8);
static_assert(offsetof(EFI_ACPI_SDT_PROTOCOL, FindPath) == 72);
static_assert(sizeof(EFI_ACPI_SDT_PROTOCOL) == 80);

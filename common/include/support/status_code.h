// Status-code reporting through EFI_STATUS_CODE_RUNTIME_PROTOCOL, and the
// status codes the drivers report. The service is optional: a driver goes
// on whether or not a report reaches anyone.
#pragma once

#include "uefi/protocols/status_code.h"

namespace support {

// EFI status code value: class in bits 31-24, subclass in bits 23-16,
// operation in bits 15-0 (PI volume 3, "Status Code Definitions").
inline constexpr EFI_STATUS_CODE_VALUE EFI_COMPUTING_UNIT = 0x00000000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SOFTWARE = 0x03000000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_COMPUTING_UNIT_CHIPSET = EFI_COMPUTING_UNIT | 0x00060000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SOFTWARE_DXE_BS_DRIVER = EFI_SOFTWARE | 0x00050000;
// Operations from here up are the OEM's own.
inline constexpr EFI_STATUS_CODE_VALUE EFI_OEM_SPECIFIC = 0x8000;

// One report: a type and a value.
struct DRIVER_STATUS_CODE {
  EFI_STATUS_CODE_TYPE Type;
  EFI_STATUS_CODE_VALUE Value;
};

// acpi_manager: its start.
inline constexpr DRIVER_STATUS_CODE kAcpiManagerProgressCode = {EFI_PROGRESS_CODE,
                                                                 EFI_SOFTWARE_DXE_BS_DRIVER | EFI_OEM_SPECIFIC};
// northbridge_init: its start.
inline constexpr DRIVER_STATUS_CODE kNorthbridgeProgressCode = {EFI_PROGRESS_CODE,
                                                                 EFI_COMPUTING_UNIT_CHIPSET | (EFI_OEM_SPECIFIC + 0x05)};
// southbridge_init: its start, the end of its early initialisation (setup
// record built), and a failed step it goes on after.
inline constexpr DRIVER_STATUS_CODE kSouthbridgeStartProgressCode = {
    EFI_PROGRESS_CODE, EFI_COMPUTING_UNIT_CHIPSET | (EFI_OEM_SPECIFIC + 0x08)};
inline constexpr DRIVER_STATUS_CODE kSouthbridgeSetupProgressCode = {
    EFI_PROGRESS_CODE, EFI_COMPUTING_UNIT_CHIPSET | (EFI_OEM_SPECIFIC + 0x0A)};
inline constexpr DRIVER_STATUS_CODE kSouthbridgeErrorCode = {EFI_ERROR_CODE | EFI_ERROR_MAJOR,
                                                              EFI_COMPUTING_UNIT_CHIPSET | (EFI_OEM_SPECIFIC + 0x0E)};

static_assert(kAcpiManagerProgressCode.Value == 0x03058000);
static_assert(kNorthbridgeProgressCode.Value == 0x00068005);
static_assert(kSouthbridgeStartProgressCode.Value == 0x00068008);
static_assert(kSouthbridgeSetupProgressCode.Value == 0x0006800A);
static_assert(kSouthbridgeErrorCode.Type == 0x80000002 && kSouthbridgeErrorCode.Value == 0x0006800E);

// The status-code interface once found; null until then. Driver-wide.
extern EFI_STATUS_CODE_PROTOCOL* gStatusCodeProtocol;

// Finds the status-code service (once found it is kept). A failure is not
// kept, so the next call looks again.
EFI_STATUS LocateStatusCodeService();

// Reports Type and Value (instance 0, no caller ID, no data). Returns the
// lookup's status when there is no service, else the report's status.
EFI_STATUS ReportProgressCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value);
inline EFI_STATUS ReportProgressCode(const DRIVER_STATUS_CODE& Code) { return ReportProgressCode(Code.Type, Code.Value); }

}  // namespace support

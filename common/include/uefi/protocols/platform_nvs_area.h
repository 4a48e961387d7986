// PLATFORM_NVS_AREA_PROTOCOL: the platform's ACPI NVS area, which the ASL
// of the board reads at run time. Only the area pointer (offset 0) and the
// area's NHLT address (offset 100) are known here.
#pragma once

#include "uefi/base.h"

constexpr EFI_GUID PLATFORM_NVS_AREA_PROTOCOL_GUID = MakeGuid("2E058B2B-EDC1-4431-87D9-C6C4EA102BE3");

// Offset of the 64-bit physical address of the NHLT table in the area.
constexpr UINTN PLATFORM_NVS_NHLT_ADDRESS_OFFSET = 100;

struct PLATFORM_NVS_AREA_PROTOCOL {
  VOID* Area;
};
static_assert(offsetof(PLATFORM_NVS_AREA_PROTOCOL, Area) == 0);
static_assert(sizeof(PLATFORM_NVS_AREA_PROTOCOL) == 8);

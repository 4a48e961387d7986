// Windows SMM Security Mitigations Table (Microsoft WSMT specification,
// version 1.0): a description header and the protection flags.
#pragma once

#include "acpi/description_header.h"

constexpr UINT8 EFI_ACPI_WSMT_REVISION = 1;

// ProtectionFlags bits
constexpr UINT32 EFI_WSMT_PROTECTION_FLAGS_FIXED_COMM_BUFFERS = 1u << 0;
constexpr UINT32 EFI_WSMT_PROTECTION_FLAGS_COMM_BUFFER_NESTED_PTR_PROTECTION = 1u << 1;
constexpr UINT32 EFI_WSMT_PROTECTION_FLAGS_SYSTEM_RESOURCE_PROTECTION = 1u << 2;

struct __attribute__((packed)) EFI_ACPI_WSMT_TABLE {
  static constexpr AcpiSignature kSignature = AcpiSignature("WSMT");
  EFI_ACPI_DESCRIPTION_HEADER Header;
  UINT32 ProtectionFlags;
};
static_assert(sizeof(EFI_ACPI_WSMT_TABLE) == 40);
static_assert(offsetof(EFI_ACPI_WSMT_TABLE, ProtectionFlags) == 36);

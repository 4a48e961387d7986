// Firmware ACPI Control Structure (ACPI 6.3, section 5.2.10). The FACS has
// no standard description header and no checksum; the FADT points at it.
#pragma once

#include "acpi/description_header.h"

// The OSPM requires the FACS to start on a 64-byte boundary.
constexpr UINT64 EFI_ACPI_FACS_ALIGNMENT = 64;
// Version field: 0 for the ACPI 1.0 structure, 2 for the ACPI 2.0+ one.
constexpr UINT8 EFI_ACPI_FACS_VERSION_1 = 0;
constexpr UINT8 EFI_ACPI_FACS_VERSION_2 = 2;

// Flags (section 5.2.10, table 5-36)
constexpr UINT32 EFI_ACPI_FACS_S4BIOS_F = 1u << 0;
constexpr UINT32 EFI_ACPI_FACS_64BIT_WAKE_SUPPORTED_F = 1u << 1;

struct __attribute__((packed)) EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE {
  static constexpr AcpiSignature kSignature = AcpiSignature("FACS");
  UINT32 Signature;
  UINT32 Length;
  UINT32 HardwareSignature;
  UINT32 FirmwareWakingVector;
  UINT32 GlobalLock;
  UINT32 Flags;
  UINT64 XFirmwareWakingVector;
  UINT8 Version;
  UINT8 Reserved0[3];
  UINT32 OspmFlags;
  UINT8 Reserved1[24];
};
constexpr UINT32 EFI_ACPI_FACS_LENGTH = sizeof(EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE);
static_assert(EFI_ACPI_FACS_LENGTH == 64);
static_assert(offsetof(EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE, HardwareSignature) == 8);
static_assert(offsetof(EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE, Flags) == 20);
static_assert(offsetof(EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE, XFirmwareWakingVector) == 24);
static_assert(offsetof(EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE, Version) == 32);
static_assert(offsetof(EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE, OspmFlags) == 36);

// Firmware Performance Data Table (ACPI 6.3, section 5.2.23) and the two
// performance tables it points at: the Firmware Basic Boot Performance
// Table (FBPT) and the S3 Performance Table (S3PT).
#pragma once

#include "acpi/description_header.h"

constexpr UINT8 EFI_ACPI_FPDT_REVISION = 1;

// Performance record types (table 5-107 and the S3PT/FBPT record tables)
constexpr UINT16 EFI_ACPI_FPDT_RECORD_FIRMWARE_BASIC_BOOT_POINTER = 0x0000;
constexpr UINT16 EFI_ACPI_FPDT_RECORD_S3_PERFORMANCE_TABLE_POINTER = 0x0001;
constexpr UINT16 EFI_ACPI_FPDT_RECORD_S3_RESUME = 0x0000;
constexpr UINT16 EFI_ACPI_FPDT_RECORD_S3_SUSPEND = 0x0001;
constexpr UINT16 EFI_ACPI_FPDT_RECORD_FIRMWARE_BASIC_BOOT = 0x0002;

// 5.2.23.3 Performance record header
struct __attribute__((packed)) EFI_ACPI_FPDT_PERFORMANCE_RECORD_HEADER {
  UINT16 Type;
  UINT8 Length;
  UINT8 Revision;
};
static_assert(sizeof(EFI_ACPI_FPDT_PERFORMANCE_RECORD_HEADER) == 4);

// 5.2.23.4 / 5.2.23.5: pointer records of the FPDT itself (16 bytes each)
struct __attribute__((packed)) EFI_ACPI_FPDT_TABLE_POINTER_RECORD {
  EFI_ACPI_FPDT_PERFORMANCE_RECORD_HEADER Header;
  UINT32 Reserved;
  UINT64 Address;
};
static_assert(sizeof(EFI_ACPI_FPDT_TABLE_POINTER_RECORD) == 16);
static_assert(offsetof(EFI_ACPI_FPDT_TABLE_POINTER_RECORD, Address) == 8);
constexpr UINT8 EFI_ACPI_FPDT_POINTER_RECORD_REVISION = 1;

// The FPDT as this firmware builds it: the S3PT pointer record, then the
// FBPT pointer record.
struct __attribute__((packed)) EFI_ACPI_FIRMWARE_PERFORMANCE_DATA_TABLE {
  static constexpr AcpiSignature kSignature = AcpiSignature("FPDT");
  EFI_ACPI_DESCRIPTION_HEADER Header;
  EFI_ACPI_FPDT_TABLE_POINTER_RECORD S3PerformanceTablePointer;
  EFI_ACPI_FPDT_TABLE_POINTER_RECORD BasicBootPerformanceTablePointer;
};
static_assert(sizeof(EFI_ACPI_FIRMWARE_PERFORMANCE_DATA_TABLE) == 68);
static_assert(offsetof(EFI_ACPI_FIRMWARE_PERFORMANCE_DATA_TABLE, S3PerformanceTablePointer) == 36);
static_assert(offsetof(EFI_ACPI_FIRMWARE_PERFORMANCE_DATA_TABLE, BasicBootPerformanceTablePointer) == 52);

// 5.2.23.6 / 5.2.23.8: header of the FBPT and the S3PT (no checksum)
struct __attribute__((packed)) EFI_ACPI_PERFORMANCE_TABLE_HEADER {
  UINT32 Signature;
  UINT32 Length;
};
static_assert(sizeof(EFI_ACPI_PERFORMANCE_TABLE_HEADER) == 8);

// 5.2.23.9 Basic S3 Resume Performance Record
struct __attribute__((packed)) EFI_ACPI_S3_RESUME_PERFORMANCE_RECORD {
  EFI_ACPI_FPDT_PERFORMANCE_RECORD_HEADER Header;
  UINT32 ResumeCount;
  UINT64 FullResume;
  UINT64 AverageResume;
};
static_assert(sizeof(EFI_ACPI_S3_RESUME_PERFORMANCE_RECORD) == 24);
constexpr UINT8 EFI_ACPI_S3_RESUME_RECORD_REVISION = 1;

// 5.2.23.7 Firmware Basic Boot Performance Data Record
struct __attribute__((packed)) EFI_ACPI_BASIC_BOOT_PERFORMANCE_RECORD {
  EFI_ACPI_FPDT_PERFORMANCE_RECORD_HEADER Header;
  UINT32 Reserved;
  UINT64 ResetEnd;
  UINT64 OsLoaderLoadImageStart;
  UINT64 OsLoaderStartImageStart;
  UINT64 ExitBootServicesEntry;
  UINT64 ExitBootServicesExit;
};
static_assert(sizeof(EFI_ACPI_BASIC_BOOT_PERFORMANCE_RECORD) == 48);
static_assert(offsetof(EFI_ACPI_BASIC_BOOT_PERFORMANCE_RECORD, ResetEnd) == 8);
constexpr UINT8 EFI_ACPI_BASIC_BOOT_RECORD_REVISION = 2;

struct __attribute__((packed)) EFI_ACPI_S3_PERFORMANCE_TABLE {
  static constexpr AcpiSignature kSignature = AcpiSignature("S3PT");
  EFI_ACPI_PERFORMANCE_TABLE_HEADER Header;
  EFI_ACPI_S3_RESUME_PERFORMANCE_RECORD S3Resume;
};
static_assert(sizeof(EFI_ACPI_S3_PERFORMANCE_TABLE) == 32);

struct __attribute__((packed)) EFI_ACPI_FIRMWARE_BASIC_BOOT_PERFORMANCE_TABLE {
  static constexpr AcpiSignature kSignature = AcpiSignature("FBPT");
  EFI_ACPI_PERFORMANCE_TABLE_HEADER Header;
  EFI_ACPI_BASIC_BOOT_PERFORMANCE_RECORD BasicBoot;
};
static_assert(sizeof(EFI_ACPI_FIRMWARE_BASIC_BOOT_PERFORMANCE_TABLE) == 56);

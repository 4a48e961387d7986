// What the processor drivers of the platform report about the processors:
// PROCESSOR_INFO_PROTOCOL (preferred), the PROCESSOR_INFO_HOB that the
// pre-DXE phase leaves, and PROCESSOR_PACKAGE_PROTOCOL for the package
// topology. Fields acpi_manager does not read are reserved here.
#pragma once

#include "uefi/base.h"

constexpr EFI_GUID PROCESSOR_INFO_PROTOCOL_GUID = MakeGuid("AC9CF0A8-E551-4BE2-AD0A-E1B564EEA273");
constexpr EFI_GUID PROCESSOR_INFO_HOB_GUID = MakeGuid("2E547CB5-40F8-4F3E-8AF4-1952AAD55A0C");
constexpr EFI_GUID PROCESSOR_PACKAGE_PROTOCOL_GUID = MakeGuid("F109F361-370C-4D9C-B1AB-7CA2D4C8B3FF");

// --- PROCESSOR_INFO_PROTOCOL ---------------------------------------------------
// Revisions below this one do not carry the record layout below.
constexpr UINT32 PROCESSOR_INFO_PROTOCOL_MIN_REVISION = 3;

constexpr UINT8 PROCESSOR_INFO_ENABLED_BIT = 0x01;
constexpr UINT8 PROCESSOR_INFO_BOOT_PROCESSOR_BIT = 0x01;
constexpr UINT32 PROCESSOR_INFO_X2APIC_MODE = 1;

// One processor (72 bytes).
struct __attribute__((packed)) PROCESSOR_INFO_RECORD {
  UINT32 MpListBlock0;  // nonzero: the processor is kept out of the MP table
  UINT32 Reserved0;
  UINT8 Enabled;        // bit 0
  UINT8 Reserved1[3];
  UINT8 BootProcessor;  // bit 0
  UINT8 Reserved2[11];
  UINT32 MpListBlock1;  // nonzero: the processor is kept out of the MP table
  UINT32 ApicId;        // x2APIC ID; its low byte where an 8-bit ID is needed
  UINT8 ApicVersion;
  UINT8 Reserved3[3];
  UINT32 CpuSignature;
  UINT32 FeatureFlags;
  UINT32 AcpiProcessorUid;  // its low byte is the 8-bit ACPI processor ID
  UINT8 Reserved4[8];
  UINT32 X2ApicMode;        // PROCESSOR_INFO_X2APIC_MODE: describe with x2APIC structures
  UINT32 Reserved5;
  UINT16 NmiFlags;          // MPS INTI flags of the NMI input
  UINT16 Reserved6;
  UINT8 NmiLint;            // local APIC LINT input that carries the NMI
  UINT8 Reserved7[3];
};
static_assert(sizeof(PROCESSOR_INFO_RECORD) == 72);
static_assert(offsetof(PROCESSOR_INFO_RECORD, Enabled) == 0x08);
static_assert(offsetof(PROCESSOR_INFO_RECORD, BootProcessor) == 0x0C);
static_assert(offsetof(PROCESSOR_INFO_RECORD, MpListBlock1) == 0x18);
static_assert(offsetof(PROCESSOR_INFO_RECORD, ApicId) == 0x1C);
static_assert(offsetof(PROCESSOR_INFO_RECORD, ApicVersion) == 0x20);
static_assert(offsetof(PROCESSOR_INFO_RECORD, CpuSignature) == 0x24);
static_assert(offsetof(PROCESSOR_INFO_RECORD, FeatureFlags) == 0x28);
static_assert(offsetof(PROCESSOR_INFO_RECORD, AcpiProcessorUid) == 0x2C);
static_assert(offsetof(PROCESSOR_INFO_RECORD, X2ApicMode) == 0x38);
static_assert(offsetof(PROCESSOR_INFO_RECORD, NmiFlags) == 0x40);
static_assert(offsetof(PROCESSOR_INFO_RECORD, NmiLint) == 0x44);

struct PROCESSOR_INFO_PROTOCOL {
  UINT32 Revision;
  UINT32 Reserved0;
  VOID* Reserved1[6];
  // The protocol keeps the array; the caller only reads it.
  EFI_STATUS(EFIAPI* GetProcessorInfoTable)(PROCESSOR_INFO_PROTOCOL* This, PROCESSOR_INFO_RECORD** Table,
                                            UINT32* Count);
};
static_assert(offsetof(PROCESSOR_INFO_PROTOCOL, GetProcessorInfoTable) == 0x38);
static_assert(sizeof(PROCESSOR_INFO_PROTOCOL) == 0x40);

// --- PROCESSOR_INFO_HOB ----------------------------------------------------------
// The data of the GUID extension HOB: a fixed head, then ProcessorCount
// records of 31 bytes. A reader must bound the records by the HOB's length.
struct __attribute__((packed)) PROCESSOR_INFO_HOB_DATA {
  UINT8 ProcessorCount;
  UINT8 BootProcessorIndex;
  UINT8 Reserved[0x33];
};
static_assert(sizeof(PROCESSOR_INFO_HOB_DATA) == 0x35);

struct __attribute__((packed)) PROCESSOR_INFO_HOB_RECORD {
  UINT8 MadtEnabled;  // nonzero: the processor is enabled (read for the MADT)
  UINT8 MpDisabled;   // zero: the processor is enabled (read for the MP table)
  UINT32 CpuSignature;
  UINT32 FeatureFlags;
  UINT8 Reserved0[12];
  UINT8 ApicId;
  UINT8 SapicEid;
  UINT8 ApicVersion;
  UINT8 Reserved1[6];
};
static_assert(sizeof(PROCESSOR_INFO_HOB_RECORD) == 31);
static_assert(offsetof(PROCESSOR_INFO_HOB_RECORD, CpuSignature) == 0x02);
static_assert(offsetof(PROCESSOR_INFO_HOB_RECORD, FeatureFlags) == 0x06);
static_assert(offsetof(PROCESSOR_INFO_HOB_RECORD, ApicId) == 0x16);
static_assert(offsetof(PROCESSOR_INFO_HOB_RECORD, SapicEid) == 0x17);
static_assert(offsetof(PROCESSOR_INFO_HOB_RECORD, ApicVersion) == 0x18);

// --- PROCESSOR_PACKAGE_PROTOCOL ----------------------------------------------
struct __attribute__((packed)) PROCESSOR_PACKAGE_INFO {
  UINT8 Reserved0[0x19];
  UINT8 CoreCount;
  UINT8 ThreadsPerCore;  // 0 is read as 1
  UINT8 Reserved1[5];
};
static_assert(offsetof(PROCESSOR_PACKAGE_INFO, CoreCount) == 0x19);
static_assert(offsetof(PROCESSOR_PACKAGE_INFO, ThreadsPerCore) == 0x1A);
static_assert(sizeof(PROCESSOR_PACKAGE_INFO) == 0x20);

struct PROCESSOR_PACKAGE_PROTOCOL {
  // Succeeds for the index of the first processor of a package and hands
  // out that package's information (owned by the protocol); fails once the
  // index lies beyond the last package.
  EFI_STATUS(EFIAPI* GetPackageInfo)(PROCESSOR_PACKAGE_PROTOCOL* This, UINT32 ProcessorIndex,
                                     PROCESSOR_PACKAGE_INFO** PackageInfo);
};
static_assert(sizeof(PROCESSOR_PACKAGE_PROTOCOL) == 8);

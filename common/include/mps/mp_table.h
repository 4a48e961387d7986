// MP configuration table records (Intel MultiProcessor Specification 1.4,
// chapter 4) that more than one part of the firmware writes or reads.
#pragma once

#include "uefi/base.h"

// Entry types of the base table (table 4-3).
constexpr UINT8 MP_ENTRY_TYPE_PROCESSOR = 0;

// CPU flags of a processor entry (table 4-5).
constexpr UINT8 MP_CPU_FLAG_ENABLED = 0x01;
constexpr UINT8 MP_CPU_FLAG_BOOT_PROCESSOR = 0x02;

// 4.3.1 Processor Entries
struct __attribute__((packed)) MP_PROCESSOR_ENTRY {
  UINT8 EntryType;
  UINT8 LocalApicId;
  UINT8 LocalApicVersion;
  UINT8 CpuFlags;
  UINT32 CpuSignature;
  UINT32 FeatureFlags;
  UINT8 Reserved[8];
};
static_assert(sizeof(MP_PROCESSOR_ENTRY) == 20);
static_assert(offsetof(MP_PROCESSOR_ENTRY, CpuFlags) == 3);
static_assert(offsetof(MP_PROCESSOR_ENTRY, CpuSignature) == 4);
static_assert(offsetof(MP_PROCESSOR_ENTRY, FeatureFlags) == 8);

// ACPI resource descriptors that describe address ranges (ACPI 6.3, section
// 6.4.3.5.1 QWORD Address Space Descriptor and 6.4.2.9 End Tag). A PCI root
// bridge's Configuration member and a hot-plug controller's resource padding
// hand them out as a list ended by an End Tag.
#pragma once

#include "uefi/base.h"

// Large resource item name of the QWORD address space descriptor.
constexpr UINT8 ACPI_QWORD_ADDRESS_SPACE_DESCRIPTOR = 0x8A;
// Small resource item of the End Tag (type 0xF, length 1).
constexpr UINT8 ACPI_END_TAG_DESCRIPTOR = 0x79;

// Resource types (byte 3).
constexpr UINT8 ACPI_ADDRESS_SPACE_TYPE_MEM = 0x00;
constexpr UINT8 ACPI_ADDRESS_SPACE_TYPE_IO = 0x01;
constexpr UINT8 ACPI_ADDRESS_SPACE_TYPE_BUS = 0x02;

// Type-specific flags of a memory range (byte 5): bits 2:1 are the
// cacheability (1 cacheable, 2 write-combining, 3 prefetchable).
constexpr UINT8 EFI_ACPI_MEMORY_RESOURCE_SPECIFIC_FLAG_CACHEABLE = 0x02;
constexpr UINT8 EFI_ACPI_MEMORY_RESOURCE_SPECIFIC_FLAG_CACHEABLE_WRITE_COMBINE = 0x04;
constexpr UINT8 EFI_ACPI_MEMORY_RESOURCE_SPECIFIC_FLAG_CACHEABLE_PREFETCHABLE = 0x06;

struct __attribute__((packed)) EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR {
  UINT8 Desc;    // ACPI_QWORD_ADDRESS_SPACE_DESCRIPTOR
  UINT16 Len;    // bytes after this field: 43
  UINT8 ResType;
  UINT8 GenFlag;
  UINT8 SpecificFlag;
  UINT64 AddrSpaceGranularity;
  UINT64 AddrRangeMin;
  UINT64 AddrRangeMax;
  UINT64 AddrTranslationOffset;
  UINT64 AddrLen;
};
static_assert(sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR) == 46);
static_assert(offsetof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR, ResType) == 3);
static_assert(offsetof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR, SpecificFlag) == 5);
static_assert(offsetof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR, AddrRangeMin) == 14);
static_assert(offsetof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR, AddrRangeMax) == 22);
static_assert(offsetof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR, AddrLen) == 38);

// Value of Len: the descriptor's size without its first three bytes.
constexpr UINT16 EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR_LENGTH = sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR) - 3;

struct __attribute__((packed)) EFI_ACPI_END_TAG_DESCRIPTOR {
  UINT8 Desc;  // ACPI_END_TAG_DESCRIPTOR
  UINT8 Checksum;  // 0: the list is taken as summing to zero
};
static_assert(sizeof(EFI_ACPI_END_TAG_DESCRIPTOR) == 2);

// PCI Express memory-mapped configuration space base address description
// table, MCFG (PCI Firmware Specification 3.2, section 4.1.2): a description
// header, eight reserved bytes and one allocation structure per
// configuration window.
#pragma once

#include "acpi/description_header.h"

constexpr UINT8 EFI_ACPI_MCFG_REVISION = 1;

// Table 4-3: memory-mapped enhanced configuration space base address
// allocation structure.
struct __attribute__((packed)) EFI_ACPI_MCFG_ALLOCATION {
  UINT64 BaseAddress;
  UINT16 PciSegmentGroupNumber;
  UINT8 StartBusNumber;
  UINT8 EndBusNumber;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_ACPI_MCFG_ALLOCATION) == 16);
static_assert(offsetof(EFI_ACPI_MCFG_ALLOCATION, PciSegmentGroupNumber) == 8);
static_assert(offsetof(EFI_ACPI_MCFG_ALLOCATION, StartBusNumber) == 10);
static_assert(offsetof(EFI_ACPI_MCFG_ALLOCATION, EndBusNumber) == 11);
static_assert(offsetof(EFI_ACPI_MCFG_ALLOCATION, Reserved) == 12);

// An MCFG with one configuration window.
struct __attribute__((packed)) EFI_ACPI_MCFG_TABLE {
  static constexpr AcpiSignature kSignature = AcpiSignature("MCFG");

  EFI_ACPI_DESCRIPTION_HEADER Header;
  UINT64 Reserved;
  EFI_ACPI_MCFG_ALLOCATION Allocation;
};
static_assert(sizeof(EFI_ACPI_MCFG_TABLE) == 60);
static_assert(offsetof(EFI_ACPI_MCFG_TABLE, Reserved) == 36);
static_assert(offsetof(EFI_ACPI_MCFG_TABLE, Allocation) == 44);
static_assert(offsetof(EFI_ACPI_MCFG_TABLE, Allocation) + offsetof(EFI_ACPI_MCFG_ALLOCATION, EndBusNumber) == 55);

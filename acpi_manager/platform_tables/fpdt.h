// The Firmware Performance Data Table and the block that holds the tables
// it points at (the S3 performance table and the basic boot performance
// table), laid out empty for other firmware components to fill. The
// block's address is published in "FPDT_Volatile" (this boot) and
// "FPDT_Variable_NV" (across boots), the processor timer's period in the
// block itself.
#pragma once

#include "acpi/fpdt.h"
#include "platform_tables/built_in_tables.h"

namespace acpi_manager {

// Vendor of "FPDT_Volatile", "FPDT_Variable_NV" and "AcpiResetVar".
inline constexpr EFI_GUID ACPI_VARIABLE_VENDOR_GUID = MakeGuid("01368881-C4AD-4B1D-B631-D57A8EC8DB6B");

// 112 bytes of runtime-services memory below 4 GiB, never freed.
struct __attribute__((packed)) FIRMWARE_PERFORMANCE_BLOCK {
  UINT64 S3PerformanceTableAddress;  // this block's S3pt
  UINT64 BasicBootPerformanceTableAddress;  // this block's Fbpt
  UINT64 TimerPeriod;  // femtoseconds per tick of processor timer 0; 0 until known
  EFI_ACPI_S3_PERFORMANCE_TABLE S3pt;
  EFI_ACPI_FIRMWARE_BASIC_BOOT_PERFORMANCE_TABLE Fbpt;
};
static_assert(sizeof(FIRMWARE_PERFORMANCE_BLOCK) == 112);
static_assert(offsetof(FIRMWARE_PERFORMANCE_BLOCK, TimerPeriod) == 0x10);
static_assert(offsetof(FIRMWARE_PERFORMANCE_BLOCK, S3pt) == 0x18);
static_assert(offsetof(FIRMWARE_PERFORMANCE_BLOCK, Fbpt) == 0x38);

// Null until BuildFpdt has allocated it.
extern FIRMWARE_PERFORMANCE_BLOCK* FirmwarePerformanceBlock;

// Builds the block and the 68-byte FPDT (level ignored: the header always
// gets the level-4 defaults) into Entry->Table, which is set as soon as the
// FPDT is allocated. EFI_OUT_OF_RESOURCES when the block or the FPDT cannot
// be allocated. When "FPDT_Variable_NV" cannot be written the FPDT is still
// complete and valid for this boot: EFI_WARN_WRITE_FAILURE.
EFI_STATUS BuildFpdt(AcpiVersionLevel Level, AcpiTableEntry* Entry);

// Records the timer period from EFI_CPU_ARCH_PROTOCOL. Without the protocol
// (and without Event) it registers a notification that runs it again when
// the protocol is installed; that event is closed after its first success.
EFI_STATUS RecordTimerPeriod(EFI_EVENT Event, VOID* Context);

}  // namespace acpi_manager

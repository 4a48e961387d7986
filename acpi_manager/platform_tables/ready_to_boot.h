// The ready-to-boot fixups: just before an operating system starts, the
// tables built at driver start are adjusted to the user's setup choices and
// to the machine as it is then, and published a final time; from then on
// every change is published at once.
#pragma once

#include "acpi/description_header.h"
#include "uefi/system_table.h"

namespace acpi_manager {

// The notification's context: 80 bytes of zeroed pool that the driver start
// allocates and hands to the ready-to-boot event.
struct READY_TO_BOOT_CONTEXT {
  // The last stored DSDT whose entry has mask 0x02, and the last with any
  // other mask; null when there is none (found again on every run).
  EFI_ACPI_DESCRIPTION_HEADER* Dsdt10;
  EFI_ACPI_DESCRIPTION_HEADER* Dsdt20;
  // Written into the DSDT names SS1..SS4; a zero also hides the sleep
  // package of S1, S3 or S4.
  UINT8 SleepS1;
  UINT8 SleepS2;
  UINT8 SleepS3;
  UINT8 SleepS4;
  // Written into the DSDT name TOPM: the top of system memory below 4 GiB
  // as the memory map shows it at ready to boot (set on every run).
  UINT32 TopmValue;
  UINT8 Reserved[56];
};
static_assert(sizeof(READY_TO_BOOT_CONTEXT) == 80);

// IAPC_BOOT_ARCH bits cleared at ready-to-boot (none at start, so that it
// takes no room in the image file); every run adds LEGACY_DEVICES and 8042.
extern UINT16 IapcBootArchCleared;

// The ready-to-boot notification (TPL_CALLBACK, Context: the
// READY_TO_BOOT_CONTEXT of the driver start).
VOID EFIAPI AcpiReadyToBootNotify(EFI_EVENT Event, VOID* Context);

// The work of one run, with its result: the final publication's status, or
// the status of a failed MADT rebuild (then nothing else is done).
EFI_STATUS ApplyReadyToBootFixups(READY_TO_BOOT_CONTEXT* Context);

}  // namespace acpi_manager

// What the driver does once the ACPI table protocol exists: its SATA table,
// and the root-port addresses in the DSDT.
#pragma once

#include "acpi/description_header.h"

namespace southbridge {

// The firmware file whose raw sections are the SATA tables to choose from.
inline constexpr EFI_GUID SATA_TABLE_FILE_GUID = MakeGuid("22046D50-F390-498C-92E5-5BA4F8E7F8B6");

// Installs the SATA table the controller's mode selects. EFI_NOT_FOUND
// when no volume has the file or the file no usable section.
EFI_STATUS InstallSataTable();

// The stored DSDT the FADTs point at (the 2.0 FADT's X_DSDT first, else
// the 1.0 FADT's DSDT). An error when the SDT protocol, the FADTs or a
// stored DSDT at that address are missing.
EFI_STATUS FindDsdt(EFI_ACPI_DESCRIPTION_HEADER** Dsdt);

// Sets the function number in the _ADR of each root port "RP01".."RP24"
// the PCH has to the function its controller reports.
VOID PatchRootPortAddresses(EFI_ACPI_DESCRIPTION_HEADER* Dsdt);

}  // namespace southbridge

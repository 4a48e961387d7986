// Files of the firmware volumes whose raw sections are complete ACPI
// tables: finding the volume that holds one, and telling whether a section
// read from it holds a whole table.
#pragma once

#include "uefi/protocols/firmware_volume2.h"

namespace support {

// The first volume (in handle order) that answers a size query for the file
// Name with EFI_SUCCESS, or null. Each volume is asked for the file's size,
// type and attributes only.
EFI_FIRMWARE_VOLUME2_PROTOCOL* FindFirmwareFileVolume(const EFI_GUID& Name);

// Whether a section of Size bytes holds one complete table: at least a
// header, and the table's Length no shorter than a header and inside the
// section.
bool SectionHoldsWholeTable(const VOID* Section, UINTN Size);

}  // namespace support

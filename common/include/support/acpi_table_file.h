// Name of the firmware-volume file whose raw sections are the platform's
// static ACPI tables, one complete table per section: acpi_manager reads it,
// a board's firmware volume provides it.
#pragma once

#include "uefi/base.h"

constexpr EFI_GUID ACPI_TABLE_FILE_GUID = MakeGuid("709E6472-1BCD-43BD-8B6B-CD2D6D08B967");

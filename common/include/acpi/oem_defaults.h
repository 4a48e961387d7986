// The OEM fields this firmware gives the ACPI tables it builds (in
// acpi_manager and in the chipset drivers alike).
#pragma once

#include "uefi/base.h"

inline constexpr UINT8 kDefaultOemId[6] = {'_', 'K', 'E', 'W', 'O', '_'};
// "Notebook" as eight little-endian bytes.
inline constexpr UINT64 kDefaultOemTableId = 0x6B6F6F6265746F4EULL;
inline constexpr UINT32 kDefaultOemRevision = 0x01072009;

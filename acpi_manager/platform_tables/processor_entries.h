// Processor discovery: the MADT and MP-table entries made from what the
// processor drivers report (PROCESSOR_INFO_PROTOCOL, preferred), or from the
// PROCESSOR_INFO_HOB of the pre-DXE phase (fallback; the MP table also needs
// PROCESSOR_PACKAGE_PROTOCOL there). Each source is looked up on first use
// and kept for the life of the driver.
//
// Every function hands out a buffer of boot-services pool that the caller
// frees (null when the byte size is 0), the number of entries in it and its
// size in bytes.
#pragma once

#include "uefi/base.h"

namespace acpi_manager {

// Number of processor structures the HOB path writes at least (padded with
// disabled ones when the HOB reports fewer processors).
inline constexpr UINT32 kHobMadtProcessorSlots = 8;
// Local APIC version from which the SAPIC structure forms are used.
inline constexpr UINT8 kSapicMinimumVersion = 0x21;

// Two structures per protocol record: Local APIC + Local APIC NMI, or Local
// x2APIC + Local x2APIC NMI for records in x2APIC mode. Every processor is
// marked enabled. Status of the protocol lookup or of its member;
// EFI_UNSUPPORTED for a protocol revision below 3.
EFI_STATUS GetMadtProcessorEntries(VOID** Buffer, UINT32* EntryCount, UINT32* ByteSize);

// From the HOB: one Local APIC (or Local SAPIC) structure per processor,
// sorted by APIC ID, padded with disabled ones to 8, then one Local APIC NMI
// for all processors. A HOB reporting more than 8 processors gets one
// structure per processor (no padding). EFI_NOT_FOUND without the HOB;
// EFI_BAD_BUFFER_SIZE when the HOB is too short for the records it reports.
EFI_STATUS GetMadtProcessorEntriesFromHob(VOID** Buffer, UINT32* EntryCount, UINT32* ByteSize);

// MP processor entries of the protocol records that may be listed; turns to
// GetMpProcessorEntriesFromHob whenever the protocol path is not available.
EFI_STATUS GetMpProcessorEntries(VOID** Buffer, UINT32* EntryCount, UINT32* ByteSize);

// MP processor entries for the first thread of each core, walking the
// packages of PROCESSOR_PACKAGE_PROTOCOL over the HOB's records.
EFI_STATUS GetMpProcessorEntriesFromHob(VOID** Buffer, UINT32* EntryCount, UINT32* ByteSize);

}  // namespace acpi_manager

// acpi_manager's table store: its own copy of every ACPI table the firmware
// will hand to the operating system, with the ACPI versions each copy is
// meant for. Everything else in the table manager works on this store.
#pragma once

#include "acpi/description_header.h"
#include "uefi/system_table.h"

struct EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE;  // acpi/facs.h

namespace acpi_manager {

// Version mask of tables installed through the ACPI table protocol or loaded
// from the firmware volume: every EFI_ACPI_TABLE_VERSION bit but NONE.
constexpr EFI_ACPI_TABLE_VERSION kAcpiVersionAllButNone = 0xFFFFFFFE;

// One stored table.
//  Table:     the store's own copy (complete table, description header first).
//             Its address, as an unsigned integer, is the table's handle/key.
//  Version:   EFI_ACPI_TABLE_VERSION bits (1 never published, 2 RSDT only,
//             above 2 XSDT and, without a Version-2 twin, RSDT too).
//  PageCount: for a DSDT copy held in whole pages (Version other than 1),
//             the number of pages of that copy, set by whoever allocated
//             them, so each DSDT copy is freed with its own count even when
//             two are stored; 0 for a copy in pool. How a copy is released
//             follows from this alone, never from what the copy reads.
//  StoredLength: the table's Length when it joined the store (set by
//             AppendAcpiTableEntry; callers leave it 0). It is what
//             AcpiTablesTotalLength counted and what the copy holds, so a
//             Length changed in place later never makes the store read past
//             its copy or miscount the total.
//  ReadyToBootPatched: for a DSDT, set once the ready-to-boot patches
//             (hidden sleep packages, named integers) are made in this copy;
//             a later ready to boot leaves them as they are.
// Entries are allocated zero-filled from boot-services pool and released
// when the table is removed.
struct AcpiTableEntry {
  EFI_ACPI_DESCRIPTION_HEADER* Table;
  EFI_ACPI_TABLE_VERSION Version;
  UINT64 PageCount;
  UINT32 StoredLength;
  BOOLEAN ReadyToBootPatched;
};

// Bytes of an entry's table that may be read: its Length, but never more
// than the copy holds.
inline UINT32 StoredTableLength(const AcpiTableEntry* Entry) {
  const UINT32 length = Entry->Table->Length;
  return length < Entry->StoredLength ? length : Entry->StoredLength;
}

// Copies the Length bytes of a stored table (Length: StoredTableLength of
// the entry) to Destination. A Length field enlarged in place past what the
// copy holds is cut back in the new copy, so that it names exactly the
// bytes there.
inline VOID CopyStoredTable(VOID* Destination, const AcpiTableEntry* Entry, UINT32 Length) {
  __builtin_memcpy(Destination, Entry->Table, Length);
  if (Length < Entry->Table->Length) static_cast<EFI_ACPI_DESCRIPTION_HEADER*>(Destination)->Length = Length;
}

// Sets a stored table's checksum over the bytes its copy holds (nothing for
// a copy shorter than a header).
inline void SetStoredTableChecksum(const AcpiTableEntry* Entry) {
  const UINT32 length = StoredTableLength(Entry);
  if (length >= kAcpiDescriptionHeaderLength) SetAcpiChecksum(Entry->Table, length, kAcpiChecksumOffset);
}

// Counts the changes to the store that can change or free AML bytes behind
// a reader's back (a copy added or released, the ready-to-boot patches): what
// was measured under another count is measured again.
extern UINTN AcpiStoreGeneration;

// Growable array of pointers. Items is an array of Capacity pointer slots
// from boot-services pool (null before the first growth); slots
// 0 .. Count-1 are in use, in order.
struct PointerList {
  UINTN Capacity;
  UINTN Count;
  VOID** Items;
};

constexpr UINTN kPointerListGrowthSlots = 10;

// A table hook: takes a table (its header) and the previous hook's status.
using AcpiTableHook = EFI_STATUS (*)(EFI_ACPI_DESCRIPTION_HEADER* Table, EFI_STATUS Status);

// --- Driver-wide store state -------------------------------------------------

// Items are AcpiTableEntry*; insertion order is GetAcpiTable's index order
// and the order in which tables enter the RSDT and XSDT.
extern PointerList AcpiTableList;
// Items are EFI_ACPI_NOTIFICATION_FN pointers registered through the ACPI
// SDT protocol; SetAcpiTable calls each of them for every table it adds.
extern PointerList AcpiNotifyList;
// Sum of the Length of every stored table whose Version is not 1.
extern UINT32 AcpiTablesTotalLength;
// Zero-terminated; empty in this system (first slot is the terminator).
extern const AcpiTableHook AcpiTableHookList[];
// Pages of the DSDT copy most recently placed in pages (platform DSDT at
// start, or the last DSDT added through SetAcpiTable).
extern UINT64 DsdtPageCount;
// Set once the ready-to-boot publication has happened; from then on every
// SetAcpiTable change republishes the root tables.
extern BOOLEAN PublishOnChange;
// The two FACS the platform tables create (ACPI NVS, below 4 GiB, 64-byte
// aligned, Facs20 64 bytes after Facs10). Set by BuildBuiltInTables; the
// FADT links point at them. Facs20 is null when only ACPI 1.0 tables exist.
extern EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE* Facs10;
extern EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE* Facs20;

// --- Store operations ----------------------------------------------------------

// Makes sure slot Count of the list exists (grows by 10 slots when full).
// EFI_SUCCESS or EFI_OUT_OF_RESOURCES (list unchanged).
EFI_STATUS GrowPointerList(PointerList* List);

// Removes the item at Index, closing the gap; FreeItem releases the item to
// pool first. EFI_INVALID_PARAMETER (nothing changed) when Index >= Count.
EFI_STATUS RemovePointerListItem(PointerList* List, UINTN Index, BOOLEAN FreeItem);

// Appends a ready entry (its Table already a store-owned copy, checksum set
// by the caller) to AcpiTableList and counts its Length unless Version is 1.
// No hooks, no notifications. EFI_SUCCESS or EFI_OUT_OF_RESOURCES.
EFI_STATUS AppendAcpiTableEntry(AcpiTableEntry* Entry);

// Runs AcpiTableHookList over one table, starting from EFI_UNSUPPORTED.
// A success result means a hook has taken care of the header.
EFI_STATUS RunAcpiTableHooks(EFI_ACPI_DESCRIPTION_HEADER* Table);

// Convenience accessors over AcpiTableList.
inline UINTN AcpiTableCount() { return AcpiTableList.Count; }
inline AcpiTableEntry* AcpiTableAt(UINTN Index) {
  return Index < AcpiTableList.Count ? static_cast<AcpiTableEntry*>(AcpiTableList.Items[Index])
                                     : nullptr;
}

}  // namespace acpi_manager

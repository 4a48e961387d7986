// The table store: the growable pointer lists, the running length of the
// published-to-be tables and the (empty) table hook list.
#include "table_store.h"

#include "support/pool.h"

namespace acpi_manager {

// Static storage zeroes both lists, so they begin with Capacity 0 and null Items, the state
// GrowPointerList takes as a first growth.
PointerList AcpiTableList;
PointerList AcpiNotifyList;
UINTN AcpiStoreGeneration;
UINT32 AcpiTablesTotalLength;
UINT64 DsdtPageCount;
BOOLEAN PublishOnChange;
EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE* Facs10;
EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE* Facs20;

// No header hook exists in this system: the first slot is the terminator.
constexpr AcpiTableHook AcpiTableHookList[] = {nullptr};

EFI_STATUS GrowPointerList(PointerList* List) {
  UINTN newCapacity;
  if (List->Capacity == 0) {
    newCapacity = kPointerListGrowthSlots;
  } else if (List->Count < List->Capacity) {
    // A slot is still free: Count 9 of 10 stops here, while Count 10 of 10 goes on to 20 slots.
    return EFI_SUCCESS;
  } else {
    newCapacity = List->Capacity + kPointerListGrowthSlots;
  }

  auto** items = static_cast<VOID**>(support::AllocateZeroBootPool(newCapacity * sizeof(VOID*)));
  if (items == nullptr) return EFI_OUT_OF_RESOURCES;

  // The old array is freed only once its replacement exists, so a failed allocation leaves the
  // list usable.
  if (List->Items != nullptr) {
    __builtin_memcpy(items, List->Items, List->Count * sizeof(VOID*));
    support::FreeBootPool(List->Items);
  }
  List->Items = items;
  List->Capacity = newCapacity;
  return EFI_SUCCESS;
}

EFI_STATUS RemovePointerListItem(PointerList* List, UINTN Index, BOOLEAN FreeItem) {
  if (List->Count == 0 || Index >= List->Count) return EFI_INVALID_PARAMETER;
  // Must precede the shift, which overwrites this slot. Only the item itself is freed: an
  // AcpiTableEntry's Table and its share of AcpiTablesTotalLength are left to the caller.
  if (FreeItem) support::FreeBootPool(List->Items[Index]);
  for (UINTN i = Index + 1; i < List->Count; ++i) List->Items[i - 1] = List->Items[i];
  --List->Count;
  List->Items[List->Count] = nullptr;
  return EFI_SUCCESS;
}

EFI_STATUS AppendAcpiTableEntry(AcpiTableEntry* Entry) {
  // Growing first means a failure leaves the entry, generation and total untouched.
  if (EFI_ERROR(GrowPointerList(&AcpiTableList))) return EFI_OUT_OF_RESOURCES;
  Entry->StoredLength = Entry->Table->Length;
  ++AcpiStoreGeneration;
  AcpiTableList.Items[AcpiTableList.Count] = Entry;
  ++AcpiTableList.Count;
  if (Entry->Version != EFI_ACPI_TABLE_VERSION_NONE) AcpiTablesTotalLength += Entry->StoredLength;
  return EFI_SUCCESS;
}

EFI_STATUS RunAcpiTableHooks(EFI_ACPI_DESCRIPTION_HEADER* Table) {
  EFI_STATUS status = EFI_UNSUPPORTED;
  // Each hook receives the status before it and the last one's result is returned; with no hooks
  // that is EFI_UNSUPPORTED.
  for (const AcpiTableHook* hook = AcpiTableHookList; *hook != nullptr; ++hook)
    status = (*hook)(Table, status);
  return status;
}

}  // namespace acpi_manager

#include "sdt/sdt_protocol.h"

#include "acpi_protocols.h"
#include "sdt/sdt_handle_registry.h"
#include "support/pool.h"

namespace acpi_manager {

EFI_ACPI_SDT_PROTOCOL gAcpiSdtProtocol;

namespace {

using aml::AmlObject;

using support::BootServices;

// Counts the SetOption calls: a handle laid out under an older count is laid
// out again before its layout is used, since the bytes may have changed. The
// count stops at its highest value rather than wrap: from there on every
// handle's layout is measured again each time it is used.
constexpr UINT32 kLayoutsNeverCurrent = 0xFFFFFFFF;
UINT32 AmlGeneration;

// Extents of embedded objects that laying out handles has measured, so a
// walk through GetChild measures each expression once. They hold for the
// AML bytes as they were (SetOption empties them) under the store's count of
// changes they were measured under.
aml::AmlExtentCache SdtExtents;
UINTN SdtExtentsStoreGeneration;
bool SdtExtentsValid;

aml::AmlExtentCache* Extents() {
  if (!SdtExtentsValid || SdtExtentsStoreGeneration != AcpiStoreGeneration) {
    aml::ResetAmlExtentCache(&SdtExtents);
    SdtExtentsStoreGeneration = AcpiStoreGeneration;
    SdtExtentsValid = true;
  }
  return &SdtExtents;
}

bool EntryHolds(const AcpiTableEntry* Entry, UINTN Address) {
  const auto start = reinterpret_cast<UINTN>(Entry->Table);
  return Address >= start && Address - start < StoredTableLength(Entry);
}

// The entry that held the address looked up last, under the store's count of
// changes it was found at: the handles of one walk all lie in one table.
// Stored copies never overlap, so the entry that holds an address is the
// only one; its Length is read afresh each time.
AcpiTableEntry* LastHoldingEntry;
UINTN LastHoldingEntryGeneration;

AcpiTableEntry* FindStoredEntryByAddress(const VOID* Address) {
  const auto a = reinterpret_cast<UINTN>(Address);
  if (LastHoldingEntry != nullptr && LastHoldingEntryGeneration == AcpiStoreGeneration &&
      EntryHolds(LastHoldingEntry, a)) {
    return LastHoldingEntry;
  }
  for (UINTN i = 0; i < AcpiTableCount(); ++i) {
    AcpiTableEntry* entry = AcpiTableAt(i);
    if (EntryHolds(entry, a)) {
      LastHoldingEntry = entry;
      LastHoldingEntryGeneration = AcpiStoreGeneration;
      return entry;
    }
  }
  return nullptr;
}

AcpiTableEntry* FindStoredEntryByKey(UINTN Key) {
  for (UINTN i = 0; i < AcpiTableCount(); ++i) {
    AcpiTableEntry* entry = AcpiTableAt(i);
    if (reinterpret_cast<UINTN>(entry->Table) == Key) return entry;
  }
  return nullptr;
}

UINT8* StoredTableEnd(const AcpiTableEntry* Entry) {
  return reinterpret_cast<UINT8*>(Entry->Table) + StoredTableLength(Entry);
}

// The live handle behind Handle when its kind is one of those Wanted and what it
// covers still lies inside a stored table.
constexpr UINT32 kWantObject = 0x1;
constexpr UINT32 kWantTable = 0x2;

AcpiSdtHandle* AcceptHandle(EFI_ACPI_HANDLE Handle, UINT32 Wanted) {
  if (!IsLiveSdtHandle(Handle)) return nullptr;
  auto* handle = static_cast<AcpiSdtHandle*>(Handle);
  const AcpiTableEntry* entry = nullptr;
  if (handle->Signature == kAcpiSdtObjectHandleSignature && (Wanted & kWantObject) != 0) {
    entry = FindStoredEntryByAddress(handle->Object);
  } else if (handle->Signature == kAcpiSdtTableHandleSignature && (Wanted & kWantTable) != 0) {
    // An empty table's AML starts at its end, so the table itself is looked
    // up, by its key.
    entry = FindStoredEntryByKey(reinterpret_cast<UINTN>(handle->Table));
    if (entry != nullptr && handle->Object != reinterpret_cast<UINT8*>(entry->Table) + kAcpiDescriptionHeaderLength) {
      entry = nullptr;
    }
  }
  if (entry == nullptr) return nullptr;
  UINT8* tableEnd = StoredTableEnd(entry);
  if (handle->Object > tableEnd || handle->Size > static_cast<UINTN>(tableEnd - handle->Object)) return nullptr;
  return handle;
}

// A new object handle for an opened, laid-out object.
EFI_STATUS NewObjectHandle(const AmlObject& Object, const aml::AmlObjectLayout& Layout, EFI_ACPI_HANDLE* Out) {
  auto* handle =
      static_cast<AcpiSdtHandle*>(support::AllocateBootPool(sizeof(AcpiSdtHandle)));
  if (handle == nullptr) return EFI_OUT_OF_RESOURCES;
  handle->Signature = kAcpiSdtObjectHandleSignature;
  handle->Size = static_cast<UINT32>(Object.Size);  // laid out, so at most kAmlMaxLaidOutSize
  handle->Object = const_cast<UINT8*>(Object.Start);
  handle->LayoutGeneration = AmlGeneration;
  handle->Row = Object.Row;
  handle->Modified = FALSE;
  handle->Layout = Layout;
  if (RegisterSdtHandle(handle) != EFI_SUCCESS) {
    BootServices()->FreePool(handle);
    return EFI_OUT_OF_RESOURCES;
  }
  *Out = handle;
  return EFI_SUCCESS;
}

// Opens the object at Aml, bounded by End, as a new object handle.
EFI_STATUS OpenObjectHandle(const UINT8* Aml, const UINT8* End, EFI_ACPI_HANDLE* Out) {
  AmlObject object{};
  aml::AmlObjectLayout layout;
  if (aml::OpenAmlObjectLaidOut(Aml, End, &object, &layout, Extents()) != EFI_SUCCESS) return EFI_INVALID_PARAMETER;
  return NewObjectHandle(object, layout, Out);
}

EFI_STATUS OpenTableHandle(EFI_ACPI_DESCRIPTION_HEADER* Table, UINT8* Object, UINT32 Size, EFI_ACPI_HANDLE* Out) {
  auto* handle = static_cast<AcpiSdtHandle*>(support::AllocateZeroBootPool(sizeof(AcpiSdtHandle)));
  if (handle == nullptr) return EFI_OUT_OF_RESOURCES;
  // Zero-filled: Modified is FALSE.
  handle->Signature = kAcpiSdtTableHandleSignature;
  handle->Object = Object;
  handle->Size = Size;
  handle->Table = Table;
  if (RegisterSdtHandle(handle) != EFI_SUCCESS) {
    BootServices()->FreePool(handle);
    return EFI_OUT_OF_RESOURCES;
  }
  *Out = handle;
  return EFI_SUCCESS;
}

AmlObject ObjectOf(const AcpiSdtHandle* Handle) { return AmlObject{Handle->Object, Handle->Size, Handle->Row}; }

// An object handle's layout, measured again (as its options would be read
// from its bytes, its row and its size) when SetOption has run since.
const aml::AmlObjectLayout& LayoutOf(AcpiSdtHandle* Handle) {
  if (Handle->LayoutGeneration != AmlGeneration || AmlGeneration == kLayoutsNeverCurrent) {
    UINTN size = 0;
    aml::LayOutAmlObject(Handle->Row, Handle->Object, Handle->Size, &Handle->Layout, &size, Extents());
    Handle->LayoutGeneration = AmlGeneration;
  }
  return Handle->Layout;
}

bool IsAmlTable(const EFI_ACPI_DESCRIPTION_HEADER* Table) {
  return IsTable<EFI_ACPI_DIFFERENTIATED_SYSTEM_DESCRIPTION_TABLE>(Table) || IsTable<EFI_ACPI_SECONDARY_SYSTEM_DESCRIPTION_TABLE>(Table);
}

bool IsRootAlone(const UINT8* Name, UINTN Size) { return Size == 1 && Name[0] == aml::AML_ROOT_CHAR; }

EFI_STATUS FindPathFromTable(const AcpiSdtHandle* Table, const UINT8* Name, UINTN NameSize, EFI_ACPI_HANDLE* Out) {
  if (IsRootAlone(Name, NameSize)) return OpenTableHandle(Table->Table, Table->Object, Table->Size, Out);
  // The top-level objects as GetChild gives them, each resolved on its own
  // from the root of the names it defines.
  const UINT8* position = Table->Object;
  const UINT8* amlEnd = Table->Object + Table->Size;
  for (;;) {
    const UINT8* next = nullptr;
    if (aml::FindNextAmlObject(Table->Object, Table->Size, position, &next) != EFI_SUCCESS) {
      return EFI_INVALID_PARAMETER;
    }
    if (next == nullptr) {
      *Out = nullptr;
      return EFI_SUCCESS;
    }
    AmlObject top{};
    if (aml::OpenAmlObject(next, amlEnd, &top) != EFI_SUCCESS) return EFI_INVALID_PARAMETER;
    AmlObject found{};
    EFI_STATUS status = aml::ResolveAmlPath(BootServices(), top, Name, NameSize, &found, TRUE);
    if (status != EFI_SUCCESS) return status;
    if (found.Start != nullptr) {
      status = OpenObjectHandle(found.Start, top.Start + top.Size, Out);
      if (status == EFI_SUCCESS || status == EFI_OUT_OF_RESOURCES) return status;
    }
    position = top.Start + top.Size;
  }
}

}  // namespace

EFI_ACPI_DESCRIPTION_HEADER* FindStoredTableByAddress(const VOID* Address) {
  AcpiTableEntry* entry = FindStoredEntryByAddress(Address);
  return entry == nullptr ? nullptr : entry->Table;
}

void InitializeAcpiSdtProtocolInstance() {
  gAcpiSdtProtocol.AcpiVersion = kAcpiSdtVersions;
  gAcpiSdtProtocol.GetAcpiTable = SdtGetAcpiTable;
  gAcpiSdtProtocol.RegisterNotify = SdtRegisterNotify;
  gAcpiSdtProtocol.Open = SdtOpen;
  gAcpiSdtProtocol.OpenSdt = SdtOpenSdt;
  gAcpiSdtProtocol.Close = SdtClose;
  gAcpiSdtProtocol.GetChild = SdtGetChild;
  gAcpiSdtProtocol.GetOption = SdtGetOption;
  gAcpiSdtProtocol.SetOption = SdtSetOption;
  gAcpiSdtProtocol.FindPath = SdtFindPath;
}

EFI_STATUS EFIAPI SdtGetAcpiTable(UINTN Index, EFI_ACPI_SDT_HEADER** Table, EFI_ACPI_TABLE_VERSION* Version,
                                  UINTN* TableKey) {
  if (Table == nullptr || Version == nullptr || TableKey == nullptr) return EFI_INVALID_PARAMETER;
  return GetAcpiTable(&gAcpiSupportProtocol, static_cast<INTN>(Index), reinterpret_cast<VOID**>(Table), Version,
                      TableKey);
}

EFI_STATUS EFIAPI SdtRegisterNotify(BOOLEAN Register, EFI_ACPI_NOTIFICATION_FN Notification) {
  if (Notification == nullptr) return EFI_INVALID_PARAMETER;
  VOID* item = reinterpret_cast<VOID*>(Notification);
  if (Register) {
    if (GrowPointerList(&AcpiNotifyList) != EFI_SUCCESS) return EFI_OUT_OF_RESOURCES;
    AcpiNotifyList.Items[AcpiNotifyList.Count++] = item;
    return EFI_SUCCESS;
  }
  for (UINTN i = 0; i < AcpiNotifyList.Count; ++i) {
    if (AcpiNotifyList.Items[i] == item) return RemovePointerListItem(&AcpiNotifyList, i, FALSE);
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI SdtOpen(VOID* Buffer, EFI_ACPI_HANDLE* Handle) {
  if (Buffer == nullptr || Handle == nullptr) return EFI_INVALID_PARAMETER;
  AcpiTableEntry* entry = FindStoredEntryByAddress(Buffer);
  if (entry == nullptr) return EFI_INVALID_PARAMETER;
  return OpenObjectHandle(static_cast<UINT8*>(Buffer), StoredTableEnd(entry), Handle);
}

EFI_STATUS EFIAPI SdtOpenSdt(UINTN TableKey, EFI_ACPI_HANDLE* Handle) {
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  AcpiTableEntry* entry = FindStoredEntryByKey(TableKey);
  if (entry == nullptr || !IsAmlTable(entry->Table)) return EFI_NOT_FOUND;
  UINT32 length = StoredTableLength(entry);
  if (length < kAcpiDescriptionHeaderLength) return EFI_NOT_FOUND;
  return OpenTableHandle(entry->Table, reinterpret_cast<UINT8*>(entry->Table) + kAcpiDescriptionHeaderLength,
                         static_cast<UINT32>(length - kAcpiDescriptionHeaderLength), Handle);
}

EFI_STATUS EFIAPI SdtClose(EFI_ACPI_HANDLE Handle) {
  const UINTN slot = FindSdtHandleSlot(Handle);
  if (slot == kNoSdtHandleSlot) return EFI_INVALID_PARAMETER;
  auto* handle = static_cast<AcpiSdtHandle*>(Handle);
  if (handle->Signature != kAcpiSdtObjectHandleSignature && handle->Signature != kAcpiSdtTableHandleSignature) {
    return EFI_INVALID_PARAMETER;
  }
  if (handle->Modified) {
    AcpiTableEntry* entry = FindStoredEntryByAddress(handle->Object);
    if (entry == nullptr) return EFI_INVALID_PARAMETER;
    SetAcpiChecksum(entry->Table, StoredTableLength(entry), kAcpiChecksumOffset);
  }
  ForgetSdtHandleAt(slot);
  handle->Signature = 0;
  BootServices()->FreePool(handle);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SdtGetChild(EFI_ACPI_HANDLE ParentHandle, EFI_ACPI_HANDLE* Handle) {
  if (ParentHandle == nullptr || Handle == nullptr) return EFI_INVALID_PARAMETER;
  AcpiSdtHandle* parent = AcceptHandle(ParentHandle, kWantObject | kWantTable);
  if (parent == nullptr) return EFI_INVALID_PARAMETER;
  const UINT8* parentEnd = parent->Object + parent->Size;
  const AcpiSdtHandle* previous = nullptr;
  if (*Handle != nullptr) {
    // The previous child must be a live object handle inside the parent
    // (and so inside the parent's stored table).
    if (!IsLiveSdtHandle(*Handle)) return EFI_INVALID_PARAMETER;
    previous = static_cast<const AcpiSdtHandle*>(*Handle);
    if (previous->Signature != kAcpiSdtObjectHandleSignature || previous->Object < parent->Object ||
        previous->Object >= parentEnd || previous->Size > static_cast<UINTN>(parentEnd - previous->Object)) {
      return EFI_INVALID_PARAMETER;
    }
  }
  if (parent->Signature == kAcpiSdtTableHandleSignature) {
    const UINT8* position = previous != nullptr ? previous->Object + previous->Size : parent->Object;
    const UINT8* next = nullptr;
    if (aml::FindNextAmlObject(parent->Object, parent->Size, position, &next) != EFI_SUCCESS) {
      return EFI_INVALID_PARAMETER;
    }
    if (next == nullptr) {
      *Handle = nullptr;
      return EFI_SUCCESS;
    }
    return OpenObjectHandle(next, parentEnd, Handle);
  }
  const AmlObject previousObject = previous != nullptr ? ObjectOf(previous) : AmlObject{};
  AmlObject child{};
  aml::AmlObjectLayout layout;
  if (aml::OpenNextLaidOutChild(ObjectOf(parent), LayoutOf(parent), previous != nullptr ? &previousObject : nullptr,
                                &child, &layout, Extents()) != EFI_SUCCESS) {
    return EFI_INVALID_PARAMETER;
  }
  if (child.Start == nullptr) {
    *Handle = nullptr;
    return EFI_SUCCESS;
  }
  return NewObjectHandle(child, layout, Handle);
}

EFI_STATUS EFIAPI SdtGetOption(EFI_ACPI_HANDLE Handle, UINTN Index, EFI_ACPI_DATA_TYPE* DataType, const VOID** Data,
                               UINTN* DataSize) {
  AcpiSdtHandle* handle = AcceptHandle(Handle, kWantObject);
  if (handle == nullptr || DataType == nullptr) return EFI_INVALID_PARAMETER;
  if (Index > handle->Row->ArgCount) {
    *DataType = EFI_ACPI_DATA_TYPE_NONE;
    return EFI_SUCCESS;
  }
  if (Data == nullptr || DataSize == nullptr) return EFI_INVALID_PARAMETER;
  EFI_ACPI_DATA_TYPE type = EFI_ACPI_DATA_TYPE_NONE;
  const UINT8* data = nullptr;
  UINTN size = 0;
  if (aml::ReadLaidOutOption(ObjectOf(handle), LayoutOf(handle), static_cast<UINT32>(Index), &type, &data, &size) !=
      EFI_SUCCESS) {
    return EFI_INVALID_PARAMETER;
  }
  *DataType = type;
  *Data = data;
  *DataSize = size;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SdtSetOption(EFI_ACPI_HANDLE Handle, UINTN Index, const VOID* Data, UINTN DataSize) {
  AcpiSdtHandle* handle = AcceptHandle(Handle, kWantObject);
  if (handle == nullptr || Index > handle->Row->ArgCount) return EFI_INVALID_PARAMETER;
  EFI_ACPI_DATA_TYPE type = EFI_ACPI_DATA_TYPE_NONE;
  const UINT8* data = nullptr;
  UINTN size = 0;
  if (aml::ReadLaidOutOption(ObjectOf(handle), LayoutOf(handle), static_cast<UINT32>(Index), &type, &data, &size) !=
          EFI_SUCCESS ||
      type == EFI_ACPI_DATA_TYPE_NONE) {
    return EFI_INVALID_PARAMETER;
  }
  if (DataSize > size) return EFI_BAD_BUFFER_SIZE;
  if (Data == nullptr && DataSize != 0) return EFI_INVALID_PARAMETER;
  // The option lies inside the handle's object, inside the stored copy.
  UINT8* target = handle->Object + (data - handle->Object);
  const auto* source = static_cast<const UINT8*>(Data);
  for (UINTN i = 0; i < DataSize; ++i) target[i] = source[i];
  handle->Modified = TRUE;
  if (AmlGeneration != kLayoutsNeverCurrent) ++AmlGeneration;
  SdtExtentsValid = false;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SdtFindPath(EFI_ACPI_HANDLE HandleIn, VOID* AcpiPath, EFI_ACPI_HANDLE* HandleOut) {
  if (HandleIn == nullptr || AcpiPath == nullptr || HandleOut == nullptr) return EFI_INVALID_PARAMETER;
  const AcpiSdtHandle* handle = AcceptHandle(HandleIn, kWantObject | kWantTable);
  if (handle == nullptr) return EFI_INVALID_PARAMETER;
  UINTN nameSize = 0;
  UINT8* name = aml::AsciiPathToNameString(BootServices(), static_cast<const CHAR8*>(AcpiPath), &nameSize);
  if (name == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS status;
  if (handle->Signature == kAcpiSdtTableHandleSignature) {
    status = FindPathFromTable(handle, name, nameSize, HandleOut);
  } else {
    AmlObject found{};
    status = aml::ResolveAmlPath(BootServices(), ObjectOf(handle), name, nameSize, &found, FALSE);
    if (status == EFI_SUCCESS) {
      if (found.Start == nullptr) *HandleOut = nullptr;
      else status = OpenObjectHandle(found.Start, handle->Object + handle->Size, HandleOut);
    }
  }
  BootServices()->FreePool(name);
  return status;
}

}  // namespace acpi_manager

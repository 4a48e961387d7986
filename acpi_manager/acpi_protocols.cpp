// ACPI support protocol and ACPI table protocol operations on the store.
#include "acpi_protocols.h"

#include "acpi/facs.h"
#include "acpi/fadt.h"
#include "platform_tables/built_in_tables.h"
#include "root_tables.h"
#include "support/pool.h"
#include "uefi/protocols/acpi_sdt.h"

namespace acpi_manager {

EFI_ACPI_SUPPORT_PROTOCOL gAcpiSupportProtocol;
EFI_ACPI_TABLE_PROTOCOL gAcpiTableProtocol;

namespace {

// FADT and DSDT revisions up to which the table is an ACPI 1.0 one.
constexpr UINT8 kLastAcpi10FadtRevision = 2;
constexpr UINT8 kFirstAcpi20DsdtRevision = 2;
// PublishTables accepts Version 2 to 30 (as a number).
constexpr EFI_ACPI_TABLE_VERSION kHighestPublishVersion = 30;

using support::BootServices;

inline UINTN KeyOf(const void* Table) { return reinterpret_cast<UINTN>(Table); }

bool IsDsdt(const EFI_ACPI_DESCRIPTION_HEADER* Table) {
  return IsTable<EFI_ACPI_DIFFERENTIATED_SYSTEM_DESCRIPTION_TABLE>(Table);
}
bool IsFadt(const EFI_ACPI_DESCRIPTION_HEADER* Table) { return IsTable<EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE>(Table); }

// Releases a store copy the way it was allocated, whatever its bytes read
// by now: a DSDT copy held in pages with that copy's own page count,
// everything else to pool.
void ReleaseStoredCopy(const AcpiTableEntry& Entry) {
  ++AcpiStoreGeneration;
  if (Entry.PageCount != 0) {
    BootServices()->FreePages(KeyOf(Entry.Table), Entry.PageCount);
  } else {
    BootServices()->FreePool(Entry.Table);
  }
}

// Adds a copy of Table to the store (steps of an add: version rules, copy,
// entry, hooks, notifications, append, checksum). *Added gets the entry.
EFI_STATUS AddStoredTable(const EFI_ACPI_DESCRIPTION_HEADER* Table, BOOLEAN Checksum, EFI_ACPI_TABLE_VERSION Version,
                          AcpiTableEntry** Added) {
  // A table must at least hold its own header; its Length is trusted only
  // from there on (the caller vouches that Length bytes are readable).
  const UINT32 length = Table->Length;
  if (length < kAcpiDescriptionHeaderLength) return EFI_INVALID_PARAMETER;
  if (IsTable<EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE>(Table)) return EFI_INVALID_PARAMETER;

  if (IsFadt(Table) && Table->Revision <= kLastAcpi10FadtRevision) Version = EFI_ACPI_TABLE_VERSION_1_0B;
  if (IsDsdt(Table) && Table->Revision < kFirstAcpi20DsdtRevision) Version = EFI_ACPI_TABLE_VERSION_1_0B;

  VOID* copy = nullptr;
  UINT64 pageCount = 0;
  if (Version == EFI_ACPI_TABLE_VERSION_NONE) {
    if (EFI_ERROR(BootServices()->AllocatePool(EfiACPIMemoryNVS, length, &copy))) copy = nullptr;
  } else if (IsDsdt(Table)) {
    // DSDT copies lie in whole pages below 4 GiB so the FADT's 32-bit DSDT
    // field can hold their address.
    pageCount = EfiSizeToPages(length);
    EFI_PHYSICAL_ADDRESS address = support::kHighest32BitAddress;
    if (EFI_ERROR(BootServices()->AllocatePages(AllocateMaxAddress, EfiBootServicesData, pageCount, &address)))
      return EFI_OUT_OF_RESOURCES;
    copy = reinterpret_cast<VOID*>(UINTN(address));
  } else {
    copy = support::AllocateBootPool(length);
  }
  if (copy == nullptr) return EFI_OUT_OF_RESOURCES;
  __builtin_memcpy(copy, Table, length);
  auto* stored = static_cast<EFI_ACPI_DESCRIPTION_HEADER*>(copy);

  auto* entry = static_cast<AcpiTableEntry*>(support::AllocateZeroBootPool(sizeof(AcpiTableEntry)));
  if (entry == nullptr) {
    AcpiTableEntry unstored{stored, Version, pageCount, length, FALSE};
    ReleaseStoredCopy(unstored);
    return EFI_OUT_OF_RESOURCES;
  }
  entry->Table = stored;
  entry->Version = Version;
  entry->PageCount = pageCount;

  const bool checksumWasValid = !Checksum && AcpiChecksumValid(stored);
  const EFI_STATUS hookStatus = RunAcpiTableHooks(stored);
  const bool setChecksum = Checksum || (checksumWasValid && !EFI_ERROR(hookStatus));

  // Notifications see the copy before it joins the store and before its
  // checksum is written.
  for (UINTN i = 0; i < AcpiNotifyList.Count; ++i) {
    auto notify = reinterpret_cast<EFI_ACPI_NOTIFICATION_FN>(AcpiNotifyList.Items[i]);
    notify(reinterpret_cast<EFI_ACPI_SDT_HEADER*>(stored), Version, KeyOf(stored));
  }

  if (EFI_ERROR(AppendAcpiTableEntry(entry))) {
    ReleaseStoredCopy(*entry);
    BootServices()->FreePool(entry);
    return EFI_OUT_OF_RESOURCES;
  }
  if (pageCount != 0) DsdtPageCount = pageCount;
  if (setChecksum) SetAcpiChecksum(stored);
  *Added = entry;
  return EFI_SUCCESS;
}

// Removes the stored table whose key is Handle. Added, the table a replace
// has just stored, is never taken for it: its copy may have landed in the
// freed copy of the table whose stale key the caller names, and so at that
// very address. *WasLinked tells whether the removed table was a FADT or
// DSDT (the stored FADT links must then be refreshed).
EFI_STATUS RemoveStoredTable(UINTN Handle, const AcpiTableEntry* Added, bool* WasLinked) {
  for (UINTN i = 0; i < AcpiTableCount(); ++i) {
    AcpiTableEntry* entry = AcpiTableAt(i);
    if (entry == Added || KeyOf(entry->Table) != Handle) continue;
    if (IsTable<EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE>(entry->Table)) return EFI_INVALID_PARAMETER;

    const AcpiTableEntry removed = *entry;
    if (removed.Version != EFI_ACPI_TABLE_VERSION_NONE) AcpiTablesTotalLength -= removed.StoredLength;
    RemovePointerListItem(&AcpiTableList, i, TRUE);
    *WasLinked = IsDsdt(removed.Table) || IsFadt(removed.Table);
    ReleaseStoredCopy(removed);
    // A DSDT stored in pages by this same call keeps its page count.
    if (removed.PageCount != 0 && (Added == nullptr || Added->PageCount == 0)) DsdtPageCount = 0;
    return EFI_SUCCESS;
  }
  return EFI_INVALID_PARAMETER;
}

// SetAcpiTable without the This check. *RepublishFailed tells a failure of
// the republication under PublishOnChange apart from a failed change.
EFI_STATUS SetAcpiTableWorker(VOID* Table, BOOLEAN Checksum, EFI_ACPI_TABLE_VERSION Version, UINTN* Handle,
                              bool* RepublishFailed) {
  *RepublishFailed = false;
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  if (*Handle == 0 && Table == nullptr) return EFI_INVALID_PARAMETER;

  AcpiTableEntry* added = nullptr;
  bool relink = false;
  if (Table != nullptr) {
    EFI_STATUS status =
        AddStoredTable(static_cast<const EFI_ACPI_DESCRIPTION_HEADER*>(Table), Checksum, Version, &added);
    if (EFI_ERROR(status)) return status;
    relink = IsDsdt(added->Table) || IsFadt(added->Table);
  }

  if (*Handle != 0) {
    bool removedLinked = false;
    EFI_STATUS status = RemoveStoredTable(*Handle, added, &removedLinked);
    if (removedLinked) LinkFadtTables();
    if (EFI_ERROR(status)) {
      // The table added in this call stays stored; the caller keeps *Handle.
      if (relink) LinkFadtTables();
      return status;
    }
  }

  *Handle = added != nullptr ? KeyOf(added->Table) : 0;
  if (relink) LinkFadtTables();

  if (PublishOnChange) {
    EFI_STATUS status = PublishDefaultRootTables();
    *RepublishFailed = EFI_ERROR(status);
    return status;
  }
  return EFI_SUCCESS;
}

}  // namespace

void InitializeAcpiProtocolInstances() {
  gAcpiSupportProtocol.GetAcpiTable = GetAcpiTable;
  gAcpiSupportProtocol.SetAcpiTable = SetAcpiTable;
  gAcpiSupportProtocol.PublishTables = PublishTables;
  gAcpiTableProtocol.InstallAcpiTable = InstallAcpiTable;
  gAcpiTableProtocol.UninstallAcpiTable = UninstallAcpiTable;
}

EFI_STATUS EFIAPI GetAcpiTable(EFI_ACPI_SUPPORT_PROTOCOL* This, INTN Index, VOID** Table,
                               EFI_ACPI_TABLE_VERSION* Version, UINTN* Handle) {
  if (This != &gAcpiSupportProtocol) return EFI_INVALID_PARAMETER;
  if (Table == nullptr || Version == nullptr || Handle == nullptr) return EFI_INVALID_PARAMETER;
  const AcpiTableEntry* entry = AcpiTableAt(UINTN(Index));
  if (entry == nullptr) return EFI_NOT_FOUND;

  const UINT32 length = StoredTableLength(entry);
  VOID* copy = support::AllocateBootPool(length);
  if (copy == nullptr) return EFI_OUT_OF_RESOURCES;
  CopyStoredTable(copy, entry, length);
  *Version = entry->Version;
  *Handle = KeyOf(entry->Table);
  *Table = copy;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetAcpiTable(EFI_ACPI_SUPPORT_PROTOCOL* This, VOID* Table, BOOLEAN Checksum,
                               EFI_ACPI_TABLE_VERSION Version, UINTN* Handle) {
  if (This != &gAcpiSupportProtocol) return EFI_INVALID_PARAMETER;
  bool republishFailed = false;
  return SetAcpiTableWorker(Table, Checksum, Version, Handle, &republishFailed);
}

EFI_STATUS EFIAPI PublishTables(EFI_ACPI_SUPPORT_PROTOCOL* This, EFI_ACPI_TABLE_VERSION Version) {
  if (Version < EFI_ACPI_TABLE_VERSION_1_0B || Version > kHighestPublishVersion) return EFI_UNSUPPORTED;
  if (This != &gAcpiSupportProtocol) return EFI_UNSUPPORTED;

  const EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER* rsdp = PublishedRsdp();
  const bool rsdtPublished = rsdp != nullptr && rsdp->RsdtAddress != 0;
  const bool xsdtPublished = rsdp != nullptr && rsdp->XsdtAddress != 0;

  EFI_STATUS status;
  if (Version == EFI_ACPI_TABLE_VERSION_1_0B) {
    status = PublishRootTables(TRUE, xsdtPublished ? TRUE : FALSE);
  } else {
    if (Acpi10TablesOnly) return EFI_SUCCESS;
    status = PublishRootTables(rsdtPublished ? TRUE : FALSE, TRUE);
  }
  return EFI_ERROR(status) ? EFI_ABORTED : EFI_SUCCESS;
}

EFI_STATUS EFIAPI InstallAcpiTable(EFI_ACPI_TABLE_PROTOCOL* /*This*/, VOID* AcpiTableBuffer,
                                   UINTN AcpiTableBufferSize, UINTN* TableKey) {
  // The Length field is read only once the buffer is known to hold a header.
  if (AcpiTableBuffer == nullptr || TableKey == nullptr || AcpiTableBufferSize < kAcpiDescriptionHeaderLength)
    return EFI_INVALID_PARAMETER;
  if (AcpiTableBufferSize != static_cast<const EFI_ACPI_DESCRIPTION_HEADER*>(AcpiTableBuffer)->Length)
    return EFI_INVALID_PARAMETER;

  UINTN handle = 0;
  bool republishFailed = false;
  EFI_STATUS status = SetAcpiTableWorker(AcpiTableBuffer, TRUE, kAcpiVersionAllButNone, &handle, &republishFailed);
  if (EFI_ERROR(status)) {
    if (republishFailed && handle != 0) {
      // The table was stored but could not be published: the caller is told
      // it was not installed and gets no key, so it must not stay stored.
      bool wasLinked = false;
      RemoveStoredTable(handle, nullptr, &wasLinked);
      if (wasLinked) LinkFadtTables();
    }
    return status == EFI_ACCESS_DENIED ? status : EFI_OUT_OF_RESOURCES;
  }
  *TableKey = handle;

  if (PublishOnChange) return status;
  // An image of ACPI 1.0 tables only reports the table installed whatever
  // the publication's result.
  const EFI_STATUS published = PublishDefaultRootTables();
  return Acpi10TablesOnly ? status : published;
}

EFI_STATUS EFIAPI UninstallAcpiTable(EFI_ACPI_TABLE_PROTOCOL* /*This*/, UINTN TableKey) {
  UINTN handle = TableKey;
  bool republishFailed = false;
  EFI_STATUS status = SetAcpiTableWorker(nullptr, FALSE, kAcpiVersionAllButNone, &handle, &republishFailed);
  return EFI_ERROR(status) ? EFI_NOT_FOUND : status;
}

}  // namespace acpi_manager

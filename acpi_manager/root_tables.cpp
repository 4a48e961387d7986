// Root tables: the FADT links of the stored copies, and the publication of
// the store as one block of RSDP, RSDT, XSDT and table copies.
#include "root_tables.h"

#include "acpi/fadt.h"
#include "acpi/rsdp.h"
#include "acpi/rsdt.h"
#include "platform_tables/built_in_tables.h"
#include "support/pool.h"

namespace acpi_manager {

VOID* RootTableBlock;
UINT64 RootTableBlockPages;

namespace {

// Whether the current block's RSDP is installed under each GUID, so a
// publication that builds only one root table can take the other GUID's
// entry away instead of leaving it on a released block.
BOOLEAN gAcpi10EntryInstalled;
BOOLEAN gAcpi20EntryInstalled;

constexpr UINTN kTableAlignment = 8;
constexpr UINTN kXsdtVersionLevel = 3;
constexpr UINT32 kRsdpLength = sizeof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER);
// Room the block reserves ahead of the root tables: the RSDP and alignment.
constexpr UINT64 kBlockHeadRoom = 44;
// Alignment slack reserved after each root table.
constexpr UINT64 kRootTableSlack = 7;

constexpr UINTN kFirmwareCtrlOffset = offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, FIRMWARE_CTRL);
constexpr UINTN kDsdtOffset = offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, DSDT);
constexpr UINTN kXDsdtOffset = offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, X_DSDT);

inline UINT64 AlignUp(UINT64 value, UINT64 alignment) { return (value + alignment - 1) & ~(alignment - 1); }
inline UINT64 AlignDown(UINT64 value, UINT64 alignment) { return value & ~(alignment - 1); }
inline UINT32 Low32(const void* p) { return UINT32(reinterpret_cast<UINTN>(p)); }
inline UINT64 Address(const void* p) { return UINT64(reinterpret_cast<UINTN>(p)); }

// FADT link fields are written only where the table is long enough to hold
// them (length: the bytes the table holds): a short FADT (an ACPI 1.0 one
// of 116 bytes, say) has no X_DSDT.
template <typename T>
void WriteFadtField(EFI_ACPI_DESCRIPTION_HEADER* fadt, UINT32 length, UINTN offset, T value) {
  if (offset + sizeof(value) <= length) __builtin_memcpy(reinterpret_cast<UINT8*>(fadt) + offset, &value, sizeof(value));
}

bool IsFadt(const AcpiTableEntry* entry) { return IsTable<EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE>(entry->Table); }
bool IsDsdt(const AcpiTableEntry* entry) {
  return IsTable<EFI_ACPI_DIFFERENTIATED_SYSTEM_DESCRIPTION_TABLE>(entry->Table);
}

// The FADT and DSDT roles among the published-to-be entries (Version 2 or
// more), in list order with the last match winning. The stored links and
// the published block use the same choice, so a driver that follows a
// stored FADT's link reaches the DSDT that is published.
struct TableRoles {
  AcpiTableEntry* Fadt10 = nullptr;
  AcpiTableEntry* Fadt20 = nullptr;
  AcpiTableEntry* Dsdt10 = nullptr;
  AcpiTableEntry* Dsdt20 = nullptr;
};

TableRoles ChooseRoles() {
  TableRoles roles;
  for (UINTN i = 0; i < AcpiTableCount(); ++i) {
    AcpiTableEntry* entry = AcpiTableAt(i);
    if (entry->Version < EFI_ACPI_TABLE_VERSION_1_0B) continue;
    const bool acpi10 = entry->Version == EFI_ACPI_TABLE_VERSION_1_0B;
    if (IsFadt(entry)) {
      (acpi10 ? roles.Fadt10 : roles.Fadt20) = entry;
    } else if (IsDsdt(entry)) {
      (acpi10 ? roles.Dsdt10 : roles.Dsdt20) = entry;
    }
  }
  return roles;
}

// Another stored table of this signature has Version 2: that ACPI 1.0 twin
// takes the RSDT slot.
bool HasAcpi10Twin(const AcpiTableEntry* entry) {
  for (UINTN i = 0; i < AcpiTableCount(); ++i) {
    const AcpiTableEntry* other = AcpiTableAt(i);
    if (other != entry && other->Version == EFI_ACPI_TABLE_VERSION_1_0B &&
        other->Table->Signature == entry->Table->Signature)
      return true;
  }
  return false;
}

bool IsRootListedKind(const AcpiTableEntry* entry) {
  return entry->Version >= EFI_ACPI_TABLE_VERSION_1_0B && !IsFadt(entry) && !IsDsdt(entry);
}

// Fills the new block front to back and never past its end.
class BlockWriter {
 public:
  BlockWriter(UINT8* position, UINT8* end, EFI_ACPI_DESCRIPTION_HEADER* rsdt,
              EFI_ACPI_DESCRIPTION_HEADER* xsdt)
      : position_(position), end_(end), rsdt_(rsdt), xsdt_(xsdt) {}

  // Copies a stored table to the next position (8-byte aligned after it);
  // null when it does not fit.
  EFI_ACPI_DESCRIPTION_HEADER* CopyTable(const AcpiTableEntry* entry) {
    const UINT32 length = StoredTableLength(entry);
    if (position_ == nullptr || length > UINT64(end_ - position_)) {
      position_ = nullptr;
      return nullptr;
    }
    auto* copy = reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER*>(position_);
    CopyStoredTable(copy, entry, length);
    const UINT64 next = AlignUp(length, kTableAlignment);
    position_ = next <= UINT64(end_ - position_) ? position_ + next : end_;
    return copy;
  }

  // Copies the table and lists the copy in the root tables given.
  EFI_ACPI_DESCRIPTION_HEADER* AppendToRootTables(bool toRsdt, bool toXsdt, const AcpiTableEntry* entry) {
    if (!toRsdt && !toXsdt) return nullptr;
    EFI_ACPI_DESCRIPTION_HEADER* copy = CopyTable(entry);
    if (copy == nullptr) return nullptr;
    if (toRsdt) {
      const UINT32 address = Low32(copy);
      __builtin_memcpy(reinterpret_cast<UINT8*>(rsdt_ + 1) + rsdtEntries_ * EFI_ACPI_RSDT_ENTRY_SIZE, &address,
                       sizeof(address));
      ++rsdtEntries_;
    }
    if (toXsdt) {
      const UINT64 address = Address(copy);
      __builtin_memcpy(reinterpret_cast<UINT8*>(xsdt_ + 1) + xsdtEntries_ * EFI_ACPI_XSDT_ENTRY_SIZE, &address,
                       sizeof(address));
      ++xsdtEntries_;
    }
    return copy;
  }

  bool Overflowed() const { return position_ == nullptr; }
  UINT32 RsdtEntries() const { return rsdtEntries_; }
  UINT32 XsdtEntries() const { return xsdtEntries_; }

 private:
  UINT8* position_;
  UINT8* end_;
  EFI_ACPI_DESCRIPTION_HEADER* rsdt_;
  EFI_ACPI_DESCRIPTION_HEADER* xsdt_;
  UINT32 rsdtEntries_ = 0;
  UINT32 xsdtEntries_ = 0;
};

void LinkPublishedFadt(EFI_ACPI_DESCRIPTION_HEADER* fadt, const EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE* facs,
                       const EFI_ACPI_DESCRIPTION_HEADER* dsdt, const EFI_ACPI_DESCRIPTION_HEADER* xDsdt) {
  const UINT32 length = fadt->Length;
  WriteFadtField(fadt, length, kFirmwareCtrlOffset, Low32(facs));
  WriteFadtField(fadt, length, kDsdtOffset, Low32(dsdt));
  if (xDsdt != nullptr) WriteFadtField(fadt, length, kXDsdtOffset, Address(xDsdt));
  SetAcpiChecksum(fadt);
}

EFI_STATUS InstallRsdp(const EFI_GUID& guid, VOID* rsdp) {
  return support::BootServices()->InstallConfigurationTable(&guid, rsdp);
}

}  // namespace

EFI_STATUS LinkFadtTables() {
  const TableRoles roles = ChooseRoles();
  const AcpiTableEntry* dsdt10 = roles.Dsdt10 != nullptr ? roles.Dsdt10 : roles.Dsdt20;
  const AcpiTableEntry* dsdt20 = roles.Dsdt20 != nullptr ? roles.Dsdt20 : roles.Dsdt10;
  const UINT32 dsdt10Address = dsdt10 != nullptr ? Low32(dsdt10->Table) : 0;

  // A stored FADT is written and summed only within the bytes its copy
  // holds, whatever its Length field has been changed to since it was
  // stored.
  if (roles.Fadt10 != nullptr) {
    EFI_ACPI_DESCRIPTION_HEADER* fadt = roles.Fadt10->Table;
    const UINT32 length = StoredTableLength(roles.Fadt10);
    WriteFadtField(fadt, length, kFirmwareCtrlOffset, Low32(Facs10));
    WriteFadtField(fadt, length, kDsdtOffset, dsdt10Address);
    SetStoredTableChecksum(roles.Fadt10);
  }
  if (!Acpi10TablesOnly && roles.Fadt20 != nullptr) {
    EFI_ACPI_DESCRIPTION_HEADER* fadt = roles.Fadt20->Table;
    const UINT32 length = StoredTableLength(roles.Fadt20);
    WriteFadtField(fadt, length, kXDsdtOffset, dsdt20 != nullptr ? Address(dsdt20->Table) : 0);
    WriteFadtField(fadt, length, kFirmwareCtrlOffset, Low32(Facs20));
    WriteFadtField(fadt, length, kDsdtOffset, dsdt10Address);
    SetStoredTableChecksum(roles.Fadt20);
  }
  return EFI_SUCCESS;
}

EFI_STATUS PublishRootTables(BOOLEAN BuildRsdt, BOOLEAN BuildXsdt) {
  if (Acpi10TablesOnly) BuildXsdt = FALSE;
  if (!BuildRsdt && !BuildXsdt) return EFI_ABORTED;
  if (AcpiTableCount() == 0) return EFI_SUCCESS;

  TableRoles roles = ChooseRoles();
  if ((roles.Fadt10 == nullptr && roles.Fadt20 == nullptr) || (roles.Dsdt10 == nullptr && roles.Dsdt20 == nullptr))
    return EFI_SUCCESS;
  if (roles.Fadt10 == nullptr) {
    if (!BuildXsdt) return EFI_SUCCESS;
    BuildRsdt = FALSE;
  }
  if (roles.Fadt20 == nullptr) {
    if (!BuildRsdt) return EFI_SUCCESS;
    BuildXsdt = FALSE;
  }
  const bool oneDsdt = roles.Dsdt10 == nullptr || roles.Dsdt20 == nullptr;
  if (roles.Dsdt10 == nullptr) roles.Dsdt10 = roles.Dsdt20;
  if (roles.Dsdt20 == nullptr) roles.Dsdt20 = roles.Dsdt10;

  // Entries: the FADT of each root table, then the other tables.
  UINT64 rsdtEntries = BuildRsdt ? 1 : 0;
  UINT64 xsdtEntries = BuildXsdt ? 1 : 0;
  for (UINTN i = 0; i < AcpiTableCount(); ++i) {
    const AcpiTableEntry* entry = AcpiTableAt(i);
    if (!IsRootListedKind(entry)) continue;
    if (entry->Version == EFI_ACPI_TABLE_VERSION_1_0B) {
      if (BuildRsdt) ++rsdtEntries;
    } else {
      if (BuildRsdt && !HasAcpi10Twin(entry)) ++rsdtEntries;
      if (BuildXsdt) ++xsdtEntries;
    }
  }
  const UINT64 rsdtRoom =
      BuildRsdt ? kAcpiDescriptionHeaderLength + EFI_ACPI_RSDT_ENTRY_SIZE * rsdtEntries + kRootTableSlack : 0;
  const UINT64 xsdtRoom =
      BuildXsdt ? kAcpiDescriptionHeaderLength + EFI_ACPI_XSDT_ENTRY_SIZE * xsdtEntries + kRootTableSlack : 0;
  const UINT64 blockSize =
      kBlockHeadRoom + rsdtRoom + xsdtRoom + UINT64(AcpiTablesTotalLength) + kTableAlignment * AcpiTableCount();
  const UINT64 pages = EfiSizeToPages(blockSize);

  // The new block is built beside the current one, which stays published
  // until the new one is in place.
  EFI_BOOT_SERVICES* bs = support::BootServices();
  EFI_PHYSICAL_ADDRESS blockAddress = support::kHighest32BitAddress;
  if (EFI_ERROR(bs->AllocatePages(AllocateMaxAddress, EfiACPIReclaimMemory, pages, &blockAddress)))
    return EFI_OUT_OF_RESOURCES;
  auto* block = reinterpret_cast<UINT8*>(UINTN(blockAddress));
  bs->SetMem(block, blockSize, 0);

  auto* rsdp = reinterpret_cast<EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER*>(block);
  const UINT64 base = Address(block);
  auto* rsdt = BuildRsdt ? reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER*>(
                               UINTN(AlignDown(base + kBlockHeadRoom - 1, kTableAlignment)))
                         : nullptr;
  auto* xsdt = BuildXsdt ? reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER*>(
                               UINTN(AlignDown(base + rsdtRoom + kBlockHeadRoom - 1, kTableAlignment)))
                         : nullptr;
  auto* firstCopy =
      reinterpret_cast<UINT8*>(UINTN(AlignDown(base + rsdtRoom + xsdtRoom + kBlockHeadRoom - 1, kTableAlignment)));
  BlockWriter writer(firstCopy, block + blockSize, rsdt, xsdt);

  EFI_ACPI_DESCRIPTION_HEADER* dsdt10Copy = nullptr;
  EFI_ACPI_DESCRIPTION_HEADER* dsdt20Copy = nullptr;
  EFI_ACPI_DESCRIPTION_HEADER* fadt10Copy = nullptr;
  EFI_ACPI_DESCRIPTION_HEADER* fadt20Copy = nullptr;
  if (BuildRsdt) {
    fadt10Copy = writer.AppendToRootTables(true, false, roles.Fadt10);
    dsdt10Copy = writer.CopyTable(roles.Dsdt10);
    if (oneDsdt) dsdt20Copy = dsdt10Copy;
  }
  if (BuildXsdt) {
    fadt20Copy = writer.AppendToRootTables(false, true, roles.Fadt20);
    if (dsdt20Copy == nullptr) dsdt20Copy = writer.CopyTable(roles.Dsdt20);
    if (oneDsdt && dsdt10Copy == nullptr) dsdt10Copy = dsdt20Copy;
  }
  for (UINTN i = 0; i < AcpiTableCount() && !writer.Overflowed(); ++i) {
    const AcpiTableEntry* entry = AcpiTableAt(i);
    if (!IsRootListedKind(entry)) continue;
    if (entry->Version == EFI_ACPI_TABLE_VERSION_1_0B) {
      writer.AppendToRootTables(BuildRsdt, false, entry);
    } else {
      writer.AppendToRootTables(BuildRsdt && !HasAcpi10Twin(entry), BuildXsdt, entry);
    }
  }
  if (writer.Overflowed()) {
    bs->FreePages(blockAddress, pages);
    return EFI_OUT_OF_RESOURCES;
  }

  if (fadt10Copy != nullptr) LinkPublishedFadt(fadt10Copy, Facs10, dsdt10Copy, nullptr);
  // With two DSDTs and no RSDT, DSDT10 has no copy: the XSDT's FADT then
  // names its own DSDT in the 32-bit field too.
  if (fadt20Copy != nullptr)
    LinkPublishedFadt(fadt20Copy, Facs20, dsdt10Copy != nullptr ? dsdt10Copy : dsdt20Copy, dsdt20Copy);

  rsdp->Signature = EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER::kSignature;
  __builtin_memcpy(rsdp->OemId, kDefaultOemId, sizeof(rsdp->OemId));
  rsdp->Revision = BuildXsdt ? EFI_ACPI_RSDP_REVISION_2_0 : EFI_ACPI_RSDP_REVISION_1_0;
  rsdp->RsdtAddress = Low32(rsdt);
  rsdp->Length = kRsdpLength;
  rsdp->XsdtAddress = Address(xsdt);
  SetAcpiChecksum(rsdp, EFI_ACPI_RSDP_1_0_LENGTH, EFI_ACPI_RSDP_CHECKSUM_OFFSET);
  SetAcpiChecksum(rsdp, kRsdpLength, EFI_ACPI_RSDP_EXTENDED_CHECKSUM_OFFSET);

  if (BuildRsdt) {
    FillBasicTableHeader(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_TABLE::kSignature, rsdt);
    rsdt->Length = kAcpiDescriptionHeaderLength + EFI_ACPI_RSDT_ENTRY_SIZE * writer.RsdtEntries();
    SetAcpiChecksum(rsdt);
  }
  if (BuildXsdt) {
    FillTableHeader(EFI_ACPI_EXTENDED_SYSTEM_DESCRIPTION_TABLE::kSignature, xsdt, kXsdtVersionLevel);
    xsdt->Length = kAcpiDescriptionHeaderLength + EFI_ACPI_XSDT_ENTRY_SIZE * writer.XsdtEntries();
    SetAcpiChecksum(xsdt);
  }

  // Announce the new block. Until the first announcement succeeds nothing
  // points at it, and a failure leaves the previous publication whole.
  EFI_STATUS status = EFI_SUCCESS;
  bool announced = false;
  if (BuildXsdt) {
    status = InstallRsdp(EFI_ACPI_20_TABLE_GUID, rsdp);
    announced = !EFI_ERROR(status);
  }
  if (BuildRsdt && !EFI_ERROR(status)) {
    status = InstallRsdp(EFI_ACPI_TABLE_GUID, rsdp);
    if (!EFI_ERROR(status)) announced = true;
  }
  if (!announced) {
    bs->FreePages(blockAddress, pages);
    return status;
  }
  // The new block is the publication now. A GUID whose root table was not
  // built this time (or whose installation failed) would still point into
  // the block released below: take its entry away.
  const bool has20 = BuildXsdt;
  const bool has10 = BuildRsdt && !EFI_ERROR(status);
  if (!has20 && gAcpi20EntryInstalled) InstallRsdp(EFI_ACPI_20_TABLE_GUID, nullptr);
  if (!has10 && gAcpi10EntryInstalled) InstallRsdp(EFI_ACPI_TABLE_GUID, nullptr);
  gAcpi20EntryInstalled = has20;
  gAcpi10EntryInstalled = has10;

  if (RootTableBlock != nullptr) bs->FreePages(Address(RootTableBlock), RootTableBlockPages);
  RootTableBlock = block;
  RootTableBlockPages = pages;
  return status;
}

}  // namespace acpi_manager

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
// Room the block reserves ahead of the root tables (the RSDP and one
// alignment step), and the alignment slack reserved after each root table.
constexpr UINT64 kBlockHeadRoom = kRsdpLength + kTableAlignment;
constexpr UINT64 kAlignmentSlack = kTableAlignment - 1;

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


// What one publication builds: which root tables, and the FADT and DSDT
// of each (with a single DSDT standing in for the missing one).
struct PublicationPlan {
  bool BuildRsdt;
  bool BuildXsdt;
  bool OneDsdt;
  TableRoles Roles;
};

// Narrows the request to what the store can publish; false when it holds
// nothing a publication can be made of (no FADT or no DSDT for any root
// table asked for).
bool PlanPublication(bool buildRsdt, bool buildXsdt, PublicationPlan* plan) {
  if (AcpiTableCount() == 0) return false;
  TableRoles roles = ChooseRoles();
  if ((roles.Fadt10 == nullptr && roles.Fadt20 == nullptr) || (roles.Dsdt10 == nullptr && roles.Dsdt20 == nullptr))
    return false;
  if (roles.Fadt10 == nullptr) {
    if (!buildXsdt) return false;
    buildRsdt = false;
  }
  if (roles.Fadt20 == nullptr) {
    if (!buildRsdt) return false;
    buildXsdt = false;
  }
  plan->OneDsdt = roles.Dsdt10 == nullptr || roles.Dsdt20 == nullptr;
  if (roles.Dsdt10 == nullptr) roles.Dsdt10 = roles.Dsdt20;
  if (roles.Dsdt20 == nullptr) roles.Dsdt20 = roles.Dsdt10;
  plan->BuildRsdt = buildRsdt;
  plan->BuildXsdt = buildXsdt;
  plan->Roles = roles;
  return true;
}

// Whether a root-listed table enters the RSDT and the XSDT: an ACPI 1.0
// table the RSDT only; any later one the XSDT, and the RSDT too unless an
// ACPI 1.0 twin takes its place there.
bool EntersRsdt(const PublicationPlan& plan, const AcpiTableEntry* entry) {
  if (!plan.BuildRsdt) return false;
  return entry->Version == EFI_ACPI_TABLE_VERSION_1_0B || !HasAcpi10Twin(entry);
}
bool EntersXsdt(const PublicationPlan& plan, const AcpiTableEntry* entry) {
  return plan.BuildXsdt && entry->Version != EFI_ACPI_TABLE_VERSION_1_0B;
}

// Where everything goes in the block: the RSDP at its start, then the room
// of each root table that is built, then the table copies; each part starts
// on the 8-byte boundary at or below the head room past the parts before it.
// The size leaves every stored table its alignment slack.
struct BlockLayout {
  UINT64 RsdtOffset;
  UINT64 XsdtOffset;
  UINT64 CopiesOffset;
  UINT64 Size;
};

// The room of a root table of entryCount entries of entrySize bytes after
// its header.
UINT64 RootTableRoom(UINT64 headerSize, UINT64 entrySize, UINT64 entryCount) {
  return headerSize + entrySize * entryCount + kAlignmentSlack;
}

UINT64 PartOffset(UINT64 roomBefore) { return AlignDown(roomBefore + kBlockHeadRoom - 1, kTableAlignment); }

BlockLayout LayOutBlock(const PublicationPlan& plan) {
  // Entries: the FADT of each root table, then the other tables.
  UINT64 rsdtEntries = plan.BuildRsdt ? 1 : 0;
  UINT64 xsdtEntries = plan.BuildXsdt ? 1 : 0;
  for (UINTN i = 0; i < AcpiTableCount(); ++i) {
    const AcpiTableEntry* entry = AcpiTableAt(i);
    if (!IsRootListedKind(entry)) continue;
    if (EntersRsdt(plan, entry)) ++rsdtEntries;
    if (EntersXsdt(plan, entry)) ++xsdtEntries;
  }
  const UINT64 rsdtRoom = plan.BuildRsdt ? RootTableRoom(sizeof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_TABLE),
                                                         EFI_ACPI_RSDT_ENTRY_SIZE, rsdtEntries)
                                         : 0;
  const UINT64 xsdtRoom = plan.BuildXsdt ? RootTableRoom(sizeof(EFI_ACPI_EXTENDED_SYSTEM_DESCRIPTION_TABLE),
                                                         EFI_ACPI_XSDT_ENTRY_SIZE, xsdtEntries)
                                         : 0;
  BlockLayout layout{};
  layout.RsdtOffset = PartOffset(0);
  layout.XsdtOffset = PartOffset(rsdtRoom);
  layout.CopiesOffset = PartOffset(rsdtRoom + xsdtRoom);
  // Each stored table is given one alignment step besides its length.
  layout.Size = kBlockHeadRoom + rsdtRoom + xsdtRoom + UINT64(AcpiTablesTotalLength) +
                UINT64(kTableAlignment) * AcpiTableCount();
  return layout;
}

// The copies of one publication's FADTs and DSDTs.
struct PublishedLinks {
  EFI_ACPI_DESCRIPTION_HEADER* Fadt10;
  EFI_ACPI_DESCRIPTION_HEADER* Fadt20;
  EFI_ACPI_DESCRIPTION_HEADER* Dsdt10;
  EFI_ACPI_DESCRIPTION_HEADER* Dsdt20;
};

// Copies the FADT and DSDT of each root table, then every root-listed
// table, listing each copy in the root tables it enters.
PublishedLinks WriteTableCopies(const PublicationPlan& plan, BlockWriter& writer) {
  PublishedLinks links{};
  if (plan.BuildRsdt) {
    links.Fadt10 = writer.AppendToRootTables(true, false, plan.Roles.Fadt10);
    links.Dsdt10 = writer.CopyTable(plan.Roles.Dsdt10);
    if (plan.OneDsdt) links.Dsdt20 = links.Dsdt10;
  }
  if (plan.BuildXsdt) {
    links.Fadt20 = writer.AppendToRootTables(false, true, plan.Roles.Fadt20);
    if (links.Dsdt20 == nullptr) links.Dsdt20 = writer.CopyTable(plan.Roles.Dsdt20);
    if (plan.OneDsdt && links.Dsdt10 == nullptr) links.Dsdt10 = links.Dsdt20;
  }
  for (UINTN i = 0; i < AcpiTableCount() && !writer.Overflowed(); ++i) {
    const AcpiTableEntry* entry = AcpiTableAt(i);
    if (IsRootListedKind(entry)) writer.AppendToRootTables(EntersRsdt(plan, entry), EntersXsdt(plan, entry), entry);
  }
  return links;
}

void LinkPublishedFadts(const PublishedLinks& links) {
  if (links.Fadt10 != nullptr) LinkPublishedFadt(links.Fadt10, Facs10, links.Dsdt10, nullptr);
  // With two DSDTs and no RSDT, DSDT10 has no copy: the XSDT's FADT then
  // names its own DSDT in the 32-bit field too.
  if (links.Fadt20 != nullptr)
    LinkPublishedFadt(links.Fadt20, Facs20, links.Dsdt10 != nullptr ? links.Dsdt10 : links.Dsdt20, links.Dsdt20);
}

void WriteRsdp(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER* rsdp, const EFI_ACPI_DESCRIPTION_HEADER* rsdt,
               const EFI_ACPI_DESCRIPTION_HEADER* xsdt) {
  rsdp->Signature = EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER::kSignature;
  __builtin_memcpy(rsdp->OemId, kDefaultOemId, sizeof(rsdp->OemId));
  rsdp->Revision = xsdt != nullptr ? EFI_ACPI_RSDP_REVISION_2_0 : EFI_ACPI_RSDP_REVISION_1_0;
  rsdp->RsdtAddress = Low32(rsdt);
  rsdp->Length = kRsdpLength;
  rsdp->XsdtAddress = Address(xsdt);
  SetAcpiChecksum(rsdp, EFI_ACPI_RSDP_1_0_LENGTH, EFI_ACPI_RSDP_CHECKSUM_OFFSET);
  SetAcpiChecksum(rsdp, kRsdpLength, EFI_ACPI_RSDP_EXTENDED_CHECKSUM_OFFSET);
}

// Finishes one root table whose entries the writer has filled in: header,
// Length and checksum.
void WriteRootTable(EFI_ACPI_DESCRIPTION_HEADER* table, UINT32 entries, UINT32 entrySize) {
  if (table == nullptr) return;
  const bool xsdt = entrySize == EFI_ACPI_XSDT_ENTRY_SIZE;
  if (xsdt) {
    FillTableHeader(EFI_ACPI_EXTENDED_SYSTEM_DESCRIPTION_TABLE::kSignature, table, kXsdtVersionLevel);
  } else {
    FillBasicTableHeader(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_TABLE::kSignature, table);
  }
  table->Length = kAcpiDescriptionHeaderLength + entrySize * entries;
  SetAcpiChecksum(table);
}

// Installs the new block's RSDP under the GUID of each root table it has
// and takes away a GUID's entry left from the previous block. Until the
// first installation succeeds nothing points at the new block; *Announced
// tells whether one did.
EFI_STATUS AnnounceBlock(VOID* rsdp, const PublicationPlan& plan, bool* announced) {
  EFI_STATUS status = EFI_SUCCESS;
  *announced = false;
  if (plan.BuildXsdt) {
    status = InstallRsdp(EFI_ACPI_20_TABLE_GUID, rsdp);
    *announced = !EFI_ERROR(status);
  }
  if (plan.BuildRsdt && !EFI_ERROR(status)) {
    status = InstallRsdp(EFI_ACPI_TABLE_GUID, rsdp);
    if (!EFI_ERROR(status)) *announced = true;
  }
  if (!*announced) return status;
  // The new block is the publication now. A GUID whose root table was not
  // built this time (or whose installation failed) would still point into
  // the block about to be released: take its entry away.
  const bool has20 = plan.BuildXsdt;
  const bool has10 = plan.BuildRsdt && !EFI_ERROR(status);
  if (!has20 && gAcpi20EntryInstalled) InstallRsdp(EFI_ACPI_20_TABLE_GUID, nullptr);
  if (!has10 && gAcpi10EntryInstalled) InstallRsdp(EFI_ACPI_TABLE_GUID, nullptr);
  gAcpi20EntryInstalled = has20;
  gAcpi10EntryInstalled = has10;
  return status;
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
  PublicationPlan plan{};
  if (!PlanPublication(BuildRsdt != FALSE, BuildXsdt != FALSE, &plan)) return EFI_SUCCESS;

  // The new block is built beside the current one, which stays published
  // until the new one is in place.
  const BlockLayout layout = LayOutBlock(plan);
  const UINT64 pages = EfiSizeToPages(layout.Size);
  EFI_BOOT_SERVICES* bs = support::BootServices();
  EFI_PHYSICAL_ADDRESS blockAddress = support::kHighest32BitAddress;
  if (EFI_ERROR(bs->AllocatePages(AllocateMaxAddress, EfiACPIReclaimMemory, pages, &blockAddress)))
    return EFI_OUT_OF_RESOURCES;
  auto* block = reinterpret_cast<UINT8*>(UINTN(blockAddress));
  bs->SetMem(block, layout.Size, 0);

  auto* rsdp = reinterpret_cast<EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER*>(block);
  auto* rsdt = plan.BuildRsdt ? reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER*>(block + layout.RsdtOffset) : nullptr;
  auto* xsdt = plan.BuildXsdt ? reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER*>(block + layout.XsdtOffset) : nullptr;
  BlockWriter writer(block + layout.CopiesOffset, block + layout.Size, rsdt, xsdt);
  const PublishedLinks links = WriteTableCopies(plan, writer);
  if (writer.Overflowed()) {
    bs->FreePages(blockAddress, pages);
    return EFI_OUT_OF_RESOURCES;
  }
  LinkPublishedFadts(links);
  WriteRsdp(rsdp, rsdt, xsdt);
  WriteRootTable(rsdt, writer.RsdtEntries(), EFI_ACPI_RSDT_ENTRY_SIZE);
  WriteRootTable(xsdt, writer.XsdtEntries(), EFI_ACPI_XSDT_ENTRY_SIZE);

  bool announced = false;
  EFI_STATUS status = AnnounceBlock(rsdp, plan, &announced);
  if (!announced) {
    bs->FreePages(blockAddress, pages);
    return status;
  }
  if (RootTableBlock != nullptr) bs->FreePages(Address(RootTableBlock), RootTableBlockPages);
  RootTableBlock = block;
  RootTableBlockPages = pages;
  return status;
}

EFI_STATUS PublishDefaultRootTables() { return PublishRootTables(TRUE, Acpi10TablesOnly ? FALSE : TRUE); }

}  // namespace acpi_manager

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

inline UINT64 AlignUp(UINT64 Value, UINT64 Alignment) { return (Value + Alignment - 1) & ~(Alignment - 1); }
inline UINT64 AlignDown(UINT64 Value, UINT64 Alignment) { return Value & ~(Alignment - 1); }
inline UINT32 Low32(const void* Pointer) { return UINT32(reinterpret_cast<UINTN>(Pointer)); }
inline UINT64 Address(const void* Pointer) { return UINT64(reinterpret_cast<UINTN>(Pointer)); }

// FADT link fields are written only where the table is long enough to hold
// them (Length: the bytes the table holds): a short FADT (an ACPI 1.0 one
// of 116 bytes, say) has no X_DSDT.
template <typename T>
void WriteFadtField(EFI_ACPI_DESCRIPTION_HEADER* Fadt, UINT32 Length, UINTN Offset, T Value) {
  if (Offset + sizeof(Value) <= Length) __builtin_memcpy(reinterpret_cast<UINT8*>(Fadt) + Offset, &Value, sizeof(Value));
}

bool IsFadt(const AcpiTableEntry* Entry) { return IsTable<EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE>(Entry->Table); }
bool IsDsdt(const AcpiTableEntry* Entry) {
  return IsTable<EFI_ACPI_DIFFERENTIATED_SYSTEM_DESCRIPTION_TABLE>(Entry->Table);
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
bool HasAcpi10Twin(const AcpiTableEntry* Entry) {
  for (UINTN i = 0; i < AcpiTableCount(); ++i) {
    const AcpiTableEntry* other = AcpiTableAt(i);
    if (other != Entry && other->Version == EFI_ACPI_TABLE_VERSION_1_0B &&
        other->Table->Signature == Entry->Table->Signature)
      return true;
  }
  return false;
}

bool IsRootListedKind(const AcpiTableEntry* Entry) {
  return Entry->Version >= EFI_ACPI_TABLE_VERSION_1_0B && !IsFadt(Entry) && !IsDsdt(Entry);
}

// Fills the new block front to back and never past its end.
class BlockWriter {
 public:
  BlockWriter(UINT8* Position, UINT8* End, EFI_ACPI_DESCRIPTION_HEADER* Rsdt, EFI_ACPI_DESCRIPTION_HEADER* Xsdt)
      : position_(Position), end_(End), rsdt_(Rsdt), xsdt_(Xsdt) {}

  // Copies a stored table to the next position (8-byte aligned after it);
  // null when it does not fit.
  EFI_ACPI_DESCRIPTION_HEADER* CopyTable(const AcpiTableEntry* Entry) {
    const UINT32 length = StoredTableLength(Entry);
    if (position_ == nullptr || length > UINT64(end_ - position_)) {
      position_ = nullptr;
      return nullptr;
    }
    auto* copy = reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER*>(position_);
    CopyStoredTable(copy, Entry, length);
    const UINT64 next = AlignUp(length, kTableAlignment);
    position_ = next <= UINT64(end_ - position_) ? position_ + next : end_;
    return copy;
  }

  // Copies the table and lists the copy in the root tables given.
  EFI_ACPI_DESCRIPTION_HEADER* AppendToRootTables(bool ToRsdt, bool ToXsdt, const AcpiTableEntry* Entry) {
    if (!ToRsdt && !ToXsdt) return nullptr;
    EFI_ACPI_DESCRIPTION_HEADER* copy = CopyTable(Entry);
    if (copy == nullptr) return nullptr;
    if (ToRsdt) {
      const UINT32 address = Low32(copy);
      __builtin_memcpy(reinterpret_cast<UINT8*>(rsdt_ + 1) + rsdtEntries_ * EFI_ACPI_RSDT_ENTRY_SIZE, &address,
                       sizeof(address));
      ++rsdtEntries_;
    }
    if (ToXsdt) {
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

void LinkPublishedFadt(EFI_ACPI_DESCRIPTION_HEADER* Fadt, const EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE* Facs,
                       const EFI_ACPI_DESCRIPTION_HEADER* Dsdt, const EFI_ACPI_DESCRIPTION_HEADER* XDsdt) {
  const UINT32 length = Fadt->Length;
  WriteFadtField(Fadt, length, kFirmwareCtrlOffset, Low32(Facs));
  WriteFadtField(Fadt, length, kDsdtOffset, Low32(Dsdt));
  if (XDsdt != nullptr) WriteFadtField(Fadt, length, kXDsdtOffset, Address(XDsdt));
  SetAcpiChecksum(Fadt);
}

EFI_STATUS InstallRsdp(const EFI_GUID& Guid, VOID* Rsdp) {
  return support::BootServices()->InstallConfigurationTable(&Guid, Rsdp);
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
bool PlanPublication(bool BuildRsdt, bool BuildXsdt, PublicationPlan* Plan) {
  if (AcpiTableCount() == 0) return false;
  TableRoles roles = ChooseRoles();
  if ((roles.Fadt10 == nullptr && roles.Fadt20 == nullptr) || (roles.Dsdt10 == nullptr && roles.Dsdt20 == nullptr))
    return false;
  if (roles.Fadt10 == nullptr) {
    if (!BuildXsdt) return false;
    BuildRsdt = false;
  }
  if (roles.Fadt20 == nullptr) {
    if (!BuildRsdt) return false;
    BuildXsdt = false;
  }
  Plan->OneDsdt = roles.Dsdt10 == nullptr || roles.Dsdt20 == nullptr;
  if (roles.Dsdt10 == nullptr) roles.Dsdt10 = roles.Dsdt20;
  if (roles.Dsdt20 == nullptr) roles.Dsdt20 = roles.Dsdt10;
  Plan->BuildRsdt = BuildRsdt;
  Plan->BuildXsdt = BuildXsdt;
  Plan->Roles = roles;
  return true;
}

// Whether a root-listed table enters the RSDT and the XSDT: an ACPI 1.0
// table the RSDT only; any later one the XSDT, and the RSDT too unless an
// ACPI 1.0 twin takes its place there.
bool EntersRsdt(const PublicationPlan& Plan, const AcpiTableEntry* Entry) {
  if (!Plan.BuildRsdt) return false;
  return Entry->Version == EFI_ACPI_TABLE_VERSION_1_0B || !HasAcpi10Twin(Entry);
}
bool EntersXsdt(const PublicationPlan& Plan, const AcpiTableEntry* Entry) {
  return Plan.BuildXsdt && Entry->Version != EFI_ACPI_TABLE_VERSION_1_0B;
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

// The room of a root table of EntryCount entries of EntrySize bytes after
// its header.
UINT64 RootTableRoom(UINT64 HeaderSize, UINT64 EntrySize, UINT64 EntryCount) {
  return HeaderSize + EntrySize * EntryCount + kAlignmentSlack;
}

UINT64 PartOffset(UINT64 RoomBefore) { return AlignDown(RoomBefore + kBlockHeadRoom - 1, kTableAlignment); }

BlockLayout LayOutBlock(const PublicationPlan& Plan) {
  // Entries: the FADT of each root table, then the other tables.
  UINT64 rsdtEntries = Plan.BuildRsdt ? 1 : 0;
  UINT64 xsdtEntries = Plan.BuildXsdt ? 1 : 0;
  for (UINTN i = 0; i < AcpiTableCount(); ++i) {
    const AcpiTableEntry* entry = AcpiTableAt(i);
    if (!IsRootListedKind(entry)) continue;
    if (EntersRsdt(Plan, entry)) ++rsdtEntries;
    if (EntersXsdt(Plan, entry)) ++xsdtEntries;
  }
  const UINT64 rsdtRoom = Plan.BuildRsdt ? RootTableRoom(sizeof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_TABLE),
                                                         EFI_ACPI_RSDT_ENTRY_SIZE, rsdtEntries)
                                         : 0;
  const UINT64 xsdtRoom = Plan.BuildXsdt ? RootTableRoom(sizeof(EFI_ACPI_EXTENDED_SYSTEM_DESCRIPTION_TABLE),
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
PublishedLinks WriteTableCopies(const PublicationPlan& Plan, BlockWriter& Writer) {
  PublishedLinks links{};
  if (Plan.BuildRsdt) {
    links.Fadt10 = Writer.AppendToRootTables(true, false, Plan.Roles.Fadt10);
    links.Dsdt10 = Writer.CopyTable(Plan.Roles.Dsdt10);
    if (Plan.OneDsdt) links.Dsdt20 = links.Dsdt10;
  }
  if (Plan.BuildXsdt) {
    links.Fadt20 = Writer.AppendToRootTables(false, true, Plan.Roles.Fadt20);
    if (links.Dsdt20 == nullptr) links.Dsdt20 = Writer.CopyTable(Plan.Roles.Dsdt20);
    if (Plan.OneDsdt && links.Dsdt10 == nullptr) links.Dsdt10 = links.Dsdt20;
  }
  for (UINTN i = 0; i < AcpiTableCount() && !Writer.Overflowed(); ++i) {
    const AcpiTableEntry* entry = AcpiTableAt(i);
    if (IsRootListedKind(entry)) Writer.AppendToRootTables(EntersRsdt(Plan, entry), EntersXsdt(Plan, entry), entry);
  }
  return links;
}

void LinkPublishedFadts(const PublishedLinks& Links) {
  if (Links.Fadt10 != nullptr) LinkPublishedFadt(Links.Fadt10, Facs10, Links.Dsdt10, nullptr);
  // With two DSDTs and no RSDT, DSDT10 has no copy: the XSDT's FADT then
  // names its own DSDT in the 32-bit field too.
  if (Links.Fadt20 != nullptr)
    LinkPublishedFadt(Links.Fadt20, Facs20, Links.Dsdt10 != nullptr ? Links.Dsdt10 : Links.Dsdt20, Links.Dsdt20);
}

void WriteRsdp(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER* Rsdp, const EFI_ACPI_DESCRIPTION_HEADER* Rsdt,
               const EFI_ACPI_DESCRIPTION_HEADER* Xsdt) {
  Rsdp->Signature = EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER::kSignature;
  __builtin_memcpy(Rsdp->OemId, kDefaultOemId, sizeof(Rsdp->OemId));
  Rsdp->Revision = Xsdt != nullptr ? EFI_ACPI_RSDP_REVISION_2_0 : EFI_ACPI_RSDP_REVISION_1_0;
  Rsdp->RsdtAddress = Low32(Rsdt);
  Rsdp->Length = kRsdpLength;
  Rsdp->XsdtAddress = Address(Xsdt);
  SetAcpiChecksum(Rsdp, EFI_ACPI_RSDP_1_0_LENGTH, EFI_ACPI_RSDP_CHECKSUM_OFFSET);
  SetAcpiChecksum(Rsdp, kRsdpLength, EFI_ACPI_RSDP_EXTENDED_CHECKSUM_OFFSET);
}

// Finishes one root table whose entries the writer has filled in: header,
// Length and checksum.
void WriteRootTable(EFI_ACPI_DESCRIPTION_HEADER* Table, UINT32 Entries, UINT32 EntrySize) {
  if (Table == nullptr) return;
  const bool xsdt = EntrySize == EFI_ACPI_XSDT_ENTRY_SIZE;
  if (xsdt) {
    FillTableHeader(EFI_ACPI_EXTENDED_SYSTEM_DESCRIPTION_TABLE::kSignature, Table, kXsdtVersionLevel);
  } else {
    FillBasicTableHeader(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_TABLE::kSignature, Table);
  }
  Table->Length = kAcpiDescriptionHeaderLength + EntrySize * Entries;
  SetAcpiChecksum(Table);
}

// Installs the new block's RSDP under the GUID of each root table it has
// and takes away a GUID's entry left from the previous block. Until the
// first installation succeeds nothing points at the new block; *Announced
// tells whether one did.
EFI_STATUS AnnounceBlock(VOID* Rsdp, const PublicationPlan& Plan, bool* Announced) {
  EFI_STATUS status = EFI_SUCCESS;
  *Announced = false;
  if (Plan.BuildXsdt) {
    status = InstallRsdp(EFI_ACPI_20_TABLE_GUID, Rsdp);
    *Announced = !EFI_ERROR(status);
  }
  if (Plan.BuildRsdt && !EFI_ERROR(status)) {
    status = InstallRsdp(EFI_ACPI_TABLE_GUID, Rsdp);
    if (!EFI_ERROR(status)) *Announced = true;
  }
  if (!*Announced) return status;
  // The new block is the publication now. A GUID whose root table was not
  // built this time (or whose installation failed) would still point into
  // the block about to be released: take its entry away.
  const bool has20 = Plan.BuildXsdt;
  const bool has10 = Plan.BuildRsdt && !EFI_ERROR(status);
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

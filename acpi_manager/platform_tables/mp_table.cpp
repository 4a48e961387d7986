// The MP configuration table's assembly and lifecycle: the work buffer, the
// base and extended entries in their order, the header and checksums, the
// copies into the legacy region and the configuration-table entry.
#include "platform_tables/mp_table.h"

#include "acpi/description_header.h"
#include "support/pool.h"
#include "platform_tables/madt.h"
#include "platform_tables/processor_entries.h"
#include "uefi/protocols/legacy_bios.h"

namespace acpi_manager {

using support::BootServices;
using support::FreeBootPool;


// Each row has a seventh byte for the terminating NUL, but AddBusEntries copies just the six
// characters. The kMpBusType constants index these rows by position, for example row 5 is "ISA   "
// and row 12 is "PCI   ", so a row inserted or moved changes what they name.
const char MpBusTypeStrings[kMpBusTypeCount][MP_BUS_TYPE_STRING_LENGTH + 1] = {
    "CBUS  ", "CBUSII", "EISA  ", "FUTURE", "INTERN", "ISA   ", "MBI   ", "MBII  ", "MCA   ",
    "MPI   ", "MPSA  ", "NUBUS ", "PCI   ", "PCMCIA", "TC    ", "VL    ", "VME   ", "XPRESS",
};

// Indexed directly by PCI sub-class. AddBridge rejects sub-classes outside 1 to 6 before it
// indexes, and AddRootBridge uses entry 0.
const UINT8 BridgeBusTypeTable[kBridgeSubclassCount] = {
    kMpBusTypePci, kMpBusTypeIsa, kMpBusTypeEisa, kMpBusTypeMca, kMpBusTypePci, kMpBusTypePcmcia, kMpBusTypeNubus,
};

MP_TABLE_STATE gMpTable;
MP_TABLE_PROGRESS gMpTableProgress;

namespace {

constexpr UINT8 kMpOemId[8] = {'N', 'o', 't', 'e', 'b', 'o', 'o', 'k'};
constexpr UINT8 kMpProductId[12] = {'_', 'K', 'E', 'W', 'O', '_'};
constexpr UINTN kLocalInterruptEntries = 2;
constexpr UINT8 kLint0 = 0;
constexpr UINT8 kLint1 = 1;
constexpr UINTN kFloatingPointerParagraphs = 1;

// The header counts against the base area. With the split at 0x800 of 4096 bytes, each area is
// 2048 bytes.
constexpr UINTN kBaseAreaSize = kMpExtendedAreaOffset;
constexpr UINTN kExtendedAreaSize = kMpWorkBufferSize - kMpExtendedAreaOffset;

// Fresh state for a build into Buffer.
VOID StartBuild(UINT8* Buffer) {
  // Clears the counts, the bus and I/O APIC records and Built, so nothing from an abandoned build
  // is carried into this one.
  __builtin_memset(&gMpTable, 0, sizeof gMpTable);
  gMpTable.TableAddress = Buffer;
  // The length starts at the header's size because the header is written last, by FinishMpTable,
  // into the space skipped here.
  gMpTable.BaseLength = sizeof(MP_CONFIGURATION_TABLE_HEADER);
  gMpTable.BaseWrite = Buffer + sizeof(MP_CONFIGURATION_TABLE_HEADER);
  gMpTable.ExtendedStart = gMpTable.ExtendedWrite = Buffer + kMpExtendedAreaOffset;
}

// The processor entries of the processor discovery, as many whole entries
// as the base area takes (however many the source reports).
VOID AddProcessorEntries() {
  VOID* entries = nullptr;
  UINT32 count = 0, size = 0;
  if (EFI_ERROR(GetMpProcessorEntries(&entries, &count, &size))) return;
  // The smaller of the reported count and the entries that fit in size. With 20-byte entries, a
  // size of 50 and a count of 3 give 2.
  const UINT32 whole = size / sizeof(MP_PROCESSOR_ENTRY) < count ? size / sizeof(MP_PROCESSOR_ENTRY) : count;
  const auto* bytes = static_cast<const UINT8*>(entries);
  for (UINT32 i = 0; i < whole; ++i) {
    if (!AppendMpBaseEntry(bytes + i * sizeof(MP_PROCESSOR_ENTRY), sizeof(MP_PROCESSOR_ENTRY))) break;
    ++gMpTable.EntryCount;
  }
  // The list belongs to this function once GetMpProcessorEntries succeeds, and is released even
  // when the loop stopped early.
  FreeBootPool(entries);
}

VOID AddBusEntries() {
  for (UINT8 i = 0; i < gMpTable.BusCount; ++i) {
    const MP_BUS_RECORD& record = gMpTable.Buses[i];
    MP_BUS_ENTRY entry{};
    entry.EntryType = MP_ENTRY_BUS;
    entry.BusId = record.BusId;
    __builtin_memcpy(entry.BusTypeString, MpBusTypeStrings[record.BusTypeIndex], MP_BUS_TYPE_STRING_LENGTH);
    if (!AppendMpBaseEntry(&entry, sizeof entry)) return;
    // Counted only after the append succeeded, so EntryCount matches the entries really present.
    ++gMpTable.EntryCount;
  }
}

// ExtINT on LINT0 and NMI on LINT1 of every local APIC.
UINT32 AddLocalInterruptEntries() {
  // Zero flags mean that polarity and trigger mode conform to the bus.
  const MP_INTERRUPT_ENTRY entries[kLocalInterruptEntries] = {
      {MP_ENTRY_LOCAL_INTERRUPT, MP_INTERRUPT_TYPE_EXTINT, 0, 0, 0, MP_ALL_APICS, kLint0},
      {MP_ENTRY_LOCAL_INTERRUPT, MP_INTERRUPT_TYPE_NMI, 0, 0, 0, MP_ALL_APICS, kLint1},
  };
  UINT32 written = 0;
  for (const MP_INTERRUPT_ENTRY& entry : entries) {
    if (AppendMpBaseEntry(&entry, sizeof entry)) ++written;
  }
  return written;
}

// The cast folds 0x100 to 0 when AcpiTableChecksum gives 0.
UINT8 ByteChecksum(const UINT8* Bytes, UINTN Length) { return UINT8(0x100 - AcpiTableChecksum(Bytes, Length)); }

EFI_LEGACY_BIOS_PROTOCOL* LocateLegacyBios(EFI_STATUS* Status) {
  VOID* interface = nullptr;
  *Status = BootServices()->LocateProtocol(&EFI_LEGACY_BIOS_PROTOCOL_GUID, nullptr, &interface);
  // Success with a null interface becomes an error, so a null return always comes with a failing
  // status. PlaceInLegacyRegion relies on this when it returns that status.
  if (!EFI_ERROR(*Status) && interface == nullptr) *Status = EFI_NOT_FOUND;
  return EFI_ERROR(*Status) ? nullptr : static_cast<EFI_LEGACY_BIOS_PROTOCOL*>(interface);
}

// Size bytes of Source into new space of the 0xF0000 segment; its address.
EFI_STATUS PlaceInLegacyRegion(const VOID* Source, UINTN Size, VOID** Placed) {
  EFI_STATUS status;
  EFI_LEGACY_BIOS_PROTOCOL* bios = LocateLegacyBios(&status);
  if (bios == nullptr) return status;
  VOID* address = nullptr;
  status = bios->GetLegacyRegion(bios, Size, EFI_LEGACY_REGION_F0000, MP_FLOATING_POINTER_ALIGNMENT, &address);
  if (EFI_ERROR(status)) return status;
  status = bios->CopyLegacyRegion(bios, Size, address, const_cast<VOID*>(Source));
  // Placed is written only after both the allocation and the copy succeeded; on failure the
  // caller's pointer is unchanged.
  if (!EFI_ERROR(status)) *Placed = address;
  return status;
}

}  // namespace

bool AppendMpBaseEntry(const VOID* Entry, UINTN Size) {
  // BaseLength includes the header. At 2040 bytes an 8-byte entry still fits exactly, while a
  // 20-byte one is refused whole.
  if (gMpTable.BaseLength + Size > kBaseAreaSize) return false;
  __builtin_memcpy(gMpTable.BaseWrite, Entry, Size);
  gMpTable.BaseWrite += Size;
  gMpTable.BaseLength += UINT32(Size);
  return true;
}

bool AppendMpExtendedEntry(const VOID* Entry, UINTN Size) {
  if (gMpTable.ExtendedLength + Size > kExtendedAreaSize) return false;
  __builtin_memcpy(gMpTable.ExtendedWrite, Entry, Size);
  gMpTable.ExtendedWrite += Size;
  // The check above keeps the sum at 2048 or less, so the narrowing loses nothing. EntryCount is
  // not touched, as it counts base entries only.
  gMpTable.ExtendedLength = UINT16(gMpTable.ExtendedLength + Size);
  return true;
}

EFI_STATUS BuildMpTable() {
  // After a failed placement Built is still set, so a retry skips straight to FinishMpTable with
  // the finished entries.
  if (!gMpTable.Built) {
    VOID* buffer = nullptr;
    EFI_STATUS status = BootServices()->AllocatePool(EfiBootServicesData, kMpWorkBufferSize, &buffer);
    if (EFI_ERROR(status)) return status;
    StartBuild(static_cast<UINT8*>(buffer));

    // The base entries go out by type: processors, buses, I/O APICs, I/O interrupts, local
    // interrupts. EnumerateMpBuses writes only records and extended entries, so its place between
    // them does not disturb that order.
    AddProcessorEntries();
    if (EFI_ERROR(status = EnumerateMpBuses())) {
      // Not built: the next ready-to-boot signal builds anew.
      FreeBootPool(buffer);
      gMpTable.TableAddress = nullptr;
      return status;
    }
    AddBusEntries();
    gMpTable.EntryCount = UINT16(gMpTable.EntryCount + BuildMpIoApicEntries());
    // Needs the ISA bus number from EnumerateMpBuses and the sorted records from
    // BuildMpIoApicEntries. It is a statement of its own because the operands of + have no fixed
    // evaluation order, and the local interrupt entries must come after these.
    const UINT32 interrupts = BuildMpInterruptEntries();
    gMpTable.EntryCount = UINT16(gMpTable.EntryCount + interrupts + AddLocalInterruptEntries());

    // The extended entries move directly behind the base entries.
    UINT8* behindBase = gMpTable.TableAddress + gMpTable.BaseLength;
    // The ranges can overlap: with a base of 0x7F0 bytes and 0x40 extended bytes, the target runs
    // to 0x830, past the source's start at 0x800. Hence memmove, not memcpy.
    __builtin_memmove(behindBase, gMpTable.ExtendedStart, gMpTable.ExtendedLength);
    gMpTable.ExtendedStart = behindBase;
    gMpTable.ExtendedWrite = behindBase + gMpTable.ExtendedLength;
    gMpTable.Built = TRUE;
  }
  return FinishMpTable();
}

EFI_STATUS FinishMpTable() {
  UINT8* table = gMpTable.TableAddress;
  // Zeroed, so the Checksum field is 0 while the base table is summed below, also when a retry
  // rewrites the header.
  MP_CONFIGURATION_TABLE_HEADER header{};
  header.Signature = MP_CONFIGURATION_TABLE_SIGNATURE;
  header.BaseTableLength = UINT16(gMpTable.BaseLength);
  header.SpecificationRevision = MP_SPECIFICATION_REVISION_1_4;
  __builtin_memcpy(header.OemId, kMpOemId, sizeof header.OemId);
  __builtin_memcpy(header.ProductId, kMpProductId, sizeof header.ProductId);
  header.EntryCount = gMpTable.EntryCount;
  header.LocalApicAddress = kLocalApicAddress;
  header.ExtendedTableLength = gMpTable.ExtendedLength;
  header.ExtendedTableChecksum =
      gMpTable.ExtendedLength == 0 ? 0 : ByteChecksum(gMpTable.ExtendedStart, gMpTable.ExtendedLength);
  __builtin_memcpy(table, &header, sizeof header);
  // Must come after the header copy, since the sum covers the header, including the extended
  // table's length and checksum.
  table[offsetof(MP_CONFIGURATION_TABLE_HEADER, Checksum)] = ByteChecksum(table, gMpTable.BaseLength);

  const UINTN size = gMpTable.BaseLength + gMpTable.ExtendedLength;
  VOID* placed = nullptr;
  EFI_STATUS status = PlaceInLegacyRegion(table, size, &placed);
  // Until the copy has succeeded the table stays in the work buffer, so a
  // later signal can place it again.
  if (EFI_ERROR(status)) return status;
  // TableAddress must still be the pool buffer here. After this it points into the legacy region,
  // so this function must not run again once it has succeeded; TableBuilt sees to that.
  FreeBootPool(table);
  gMpTable.TableAddress = static_cast<UINT8*>(placed);
  gMpTable.ExtendedStart = gMpTable.TableAddress + gMpTable.BaseLength;
  gMpTable.ExtendedWrite = gMpTable.ExtendedStart + gMpTable.ExtendedLength;
  gMpTable.BaseWrite = gMpTable.ExtendedStart;
  return status;
}

EFI_STATUS BuildMpFloatingPointer() {
  MP_FLOATING_POINTER pointer{};
  pointer.Signature = MP_FLOATING_POINTER_SIGNATURE;
  // The table lies in the 0xF0000 segment by now, so its address fits in 32 bits.
  pointer.PhysicalAddressPointer = UINT32(UINTN(gMpTable.TableAddress));
  pointer.Length = kFloatingPointerParagraphs;
  pointer.SpecificationRevision = MP_SPECIFICATION_REVISION_1_4;
  pointer.Checksum = ByteChecksum(reinterpret_cast<const UINT8*>(&pointer), sizeof pointer);
  // The address is not kept: operating systems find the pointer by searching for its signature on
  // 16-byte boundaries.
  VOID* placed = nullptr;
  return PlaceInLegacyRegion(&pointer, sizeof pointer, &placed);
}

EFI_STATUS RunMpTableReadyToBoot(EFI_EVENT Event) {
  if (!gMpTableProgress.TableBuilt) {
    const EFI_STATUS status = BuildMpTable();
    if (EFI_ERROR(status)) return status;
    gMpTableProgress.TableBuilt = TRUE;
  }
  // Comes after the table step because the pointer stores the address of the legacy copy.
  if (!gMpTableProgress.FloatingPointerPlaced) {
    gMpTableProgress.FloatingPointerPlaced = !EFI_ERROR(BuildMpFloatingPointer());
  }
  EFI_STATUS status = BootServices()->InstallConfigurationTable(&MPS_TABLE_GUID, gMpTable.TableAddress);
  // The event stays open on an error, so the next signal tries the installation again without
  // rebuilding the table.
  if (EFI_ERROR(status)) return status;
  return BootServices()->CloseEvent(Event);
}

// A notification function cannot return a status, so the result is dropped here.
VOID EFIAPI MpTableReadyToBootNotify(EFI_EVENT Event, VOID* /*Context*/) { RunMpTableReadyToBoot(Event); }

}  // namespace acpi_manager

// The MP configuration table for operating systems that boot through the
// legacy BIOS interface: processors, buses, I/O APICs, interrupt
// assignments and the extended bus-space entries, built at the first
// ready-to-boot signal in a work buffer and placed, with an MP floating
// pointer, in the legacy BIOS region through the CSM's
// EFI_LEGACY_BIOS_PROTOCOL; the configuration table then points at the
// legacy-region copy under MPS_TABLE_GUID.
//
// Lifecycle: the build runs once; if placing the table fails (no legacy
// BIOS protocol, no legacy space, a failed copy) the notification stays
// armed and the next ready-to-boot signal only finishes the table again.
#pragma once

#include "mps/mp_table.h"
#include "uefi/system_table.h"

namespace acpi_manager {

inline constexpr UINTN kMpWorkBufferSize = 4096;
// Base table (header and base entries) from the buffer's start, extended
// entries from here until they are moved behind the base entries.
inline constexpr UINTN kMpExtendedAreaOffset = 0x800;
inline constexpr UINTN kMpBusRecordCapacity = 255;
inline constexpr UINTN kMpIoApicRecordCapacity = 16;

inline constexpr UINT8 kMpUnassignedBus = 0xFF;  // bus ID not yet given
inline constexpr UINT8 kMpRootBus = 0xFF;        // parent of a root bus

// Indexes into MpBusTypeStrings.
inline constexpr UINT8 kMpBusTypeEisa = 2;
inline constexpr UINT8 kMpBusTypeIsa = 5;
inline constexpr UINT8 kMpBusTypeMca = 8;
inline constexpr UINT8 kMpBusTypeNubus = 11;
inline constexpr UINT8 kMpBusTypePci = 12;
inline constexpr UINT8 kMpBusTypePcmcia = 13;
inline constexpr UINTN kMpBusTypeCount = 18;

// The bus type strings of MPS 1.4, six characters, space-padded, in the
// specification's alphabetical order.
extern const char MpBusTypeStrings[kMpBusTypeCount][MP_BUS_TYPE_STRING_LENGTH + 1];

// Bus type index by PCI bridge sub-class (0 host, 1 ISA, 2 EISA, 3 MCA,
// 4 PCI-to-PCI, 5 PCMCIA, 6 NuBus); root buses use entry 0.
inline constexpr UINTN kBridgeSubclassCount = 7;
extern const UINT8 BridgeBusTypeTable[kBridgeSubclassCount];

struct MP_BUS_RECORD {
  UINT8 BusId;         // kMpUnassignedBus until numbered
  UINT8 ParentBusId;   // kMpRootBus for a root bus
  UINT8 BusTypeIndex;  // into MpBusTypeStrings
  // Root bus: low byte of its root bridge's supported attributes;
  // PCI-to-PCI bridge: its programming interface; other bridges: 1.
  UINT8 BusInformation;
};
static_assert(sizeof(MP_BUS_RECORD) == 4);

struct MP_IO_APIC_RECORD {
  UINT8 Id;
  UINT8 Version;
  UINT8 Flags;
  UINT8 MaxRedirectionEntry;  // covers this many GSIs plus one
  UINT32 Address;
};
static_assert(sizeof(MP_IO_APIC_RECORD) == 8);

// The build state, kept across runs of the notification.
struct MP_TABLE_STATE {
  UINT8* TableAddress;  // the work buffer; the legacy-region copy once placed
  UINT8* BaseWrite;
  UINT32 BaseLength;
  UINT8* ExtendedStart;
  UINT8* ExtendedWrite;
  UINT16 ExtendedLength;
  UINT16 EntryCount;
  MP_BUS_RECORD Buses[kMpBusRecordCapacity];
  UINT8 BusCount;
  UINT8 HighestPciBus;
  UINT8 IsaBusId;
  BOOLEAN IsaBusNumbered;  // an ISA bridge's bus was found and numbered
  MP_IO_APIC_RECORD IoApics[kMpIoApicRecordCapacity];
  UINT8 IoApicCount;
  BOOLEAN Built;
};
extern MP_TABLE_STATE gMpTable;

// The notification's progress: which steps have succeeded. Kept apart from
// the build state (which each build starts afresh) and all FALSE at start, so
// that neither takes room in the image file.
struct MP_TABLE_PROGRESS {
  BOOLEAN TableBuilt;
  BOOLEAN FloatingPointerPlaced;
};
extern MP_TABLE_PROGRESS gMpTableProgress;

// Appends Size bytes to the base entries or to the extended entries; false
// (nothing written) when the entries' 2048-byte area has no room for them.
bool AppendMpBaseEntry(const VOID* Entry, UINTN Size);
bool AppendMpExtendedEntry(const VOID* Entry, UINTN Size);

// The ready-to-boot notification (TPL_CALLBACK, no context). Closes its
// event once the configuration table entry is installed.
VOID EFIAPI MpTableReadyToBootNotify(EFI_EVENT Event, VOID* Context);
// The notification's work; its status.
EFI_STATUS RunMpTableReadyToBoot(EFI_EVENT Event);

// Builds the table once (later calls only finish it), then FinishMpTable.
EFI_STATUS BuildMpTable();
// Header and checksums, then the copy into the legacy region.
EFI_STATUS FinishMpTable();
// The floating pointer for the current table address, in the legacy region.
EFI_STATUS BuildMpFloatingPointer();
// Bus records from the root bridges and the PCI bridges, and the extended
// entries (address-space mappings, hierarchy, compatibility modifiers).
// Fails when the handles of either protocol cannot be listed (no memory):
// a table without those buses would name wrong source buses.
EFI_STATUS EnumerateMpBuses();
// I/O APIC records of the probe window, sorted by ID, and their entries;
// the number of entries written.
UINT32 BuildMpIoApicEntries();
// ISA entries, then the PCI entries of the board's routing table; the
// number written.
UINT32 BuildMpInterruptEntries();

}  // namespace acpi_manager

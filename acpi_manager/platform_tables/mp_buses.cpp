// The MP table's buses: one root bus per PCI root bridge with its address
// ranges, one bus per PCI bridge (secondary PCI buses and the ISA, EISA,
// MCA, PCMCIA and NuBus buses behind bridges), numbers for the non-PCI
// buses above the highest PCI bus, and the hierarchy and compatibility
// entries of the extended table.
#include "acpi/address_space_descriptor.h"
#include "support/pool.h"
#include "platform_tables/mp_table.h"
#include "uefi/protocols/pci_io.h"

namespace acpi_manager {

using support::BootServices;
using support::FreeBootPool;
namespace {


// A root bridge's list ends at its End Tag; a list that never ends is cut
// off after this many descriptors.
constexpr UINTN kMaxRootBridgeDescriptors = 64;
constexpr UINT64 kAttributesInformationMask = 0xFF;
constexpr UINT64 kIsaAttributes = EFI_PCI_ATTRIBUTE_ISA_MOTHERBOARD_IO | EFI_PCI_ATTRIBUTE_ISA_IO;
constexpr UINT64 kVgaAttributes =
    EFI_PCI_ATTRIBUTE_VGA_PALETTE_IO | EFI_PCI_ATTRIBUTE_VGA_MEMORY | EFI_PCI_ATTRIBUTE_VGA_IO;
constexpr UINT64 kIsaIoLength = 0x1000;
constexpr UINT64 kVgaMemoryBase = 0xA0000;
constexpr UINT64 kVgaMemoryLength = 0x20000;
constexpr UINT8 kPrefetchFlags = EFI_ACPI_MEMORY_RESOURCE_SPECIFIC_FLAG_CACHEABLE_PREFETCHABLE;

constexpr UINT32 kClassCodeRegister = 0x08;   // revision, interface, sub-class, class
constexpr UINT32 kBusNumbersRegister = 0x18;  // primary, secondary, subordinate, latency
constexpr UINT8 kBridgeClass = 0x06;
constexpr UINT8 kIsaBridgeSubclass = 1;
constexpr UINT8 kPciToPciSubclass = 4;
constexpr UINT8 kLastListedSubclass = 6;
constexpr UINT8 kOtherBridgeInformation = 1;

// The descriptors of one root bridge as a bounded walk: each call of Next
// gives the next whole QWORD descriptor, until the End Tag, any other item,
// a descriptor whose length field is not that of a QWORD descriptor (a
// truncated or foreign item), or the descriptor limit.
class DescriptorWalk {
 public:
  explicit DescriptorWalk(const VOID* List) : at_(static_cast<const UINT8*>(List)) {}
  bool Next(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR* Descriptor) {
    if (at_ == nullptr || seen_ == kMaxRootBridgeDescriptors || at_[0] != ACPI_QWORD_ADDRESS_SPACE_DESCRIPTOR)
      return false;
    UINT16 length;
    __builtin_memcpy(&length, at_ + 1, sizeof length);
    if (length != EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR_LENGTH) return false;
    __builtin_memcpy(Descriptor, at_, sizeof *Descriptor);
    at_ += sizeof *Descriptor;
    ++seen_;
    return true;
  }

 private:
  const UINT8* at_;
  UINTN seen_ = 0;
};

// Visit(interface) for the instance of Protocol on every handle that has
// one, in the handle buffer's order. No handle is no bus; a handle buffer
// that cannot be had (no memory for it) is an error, not an empty machine.
template <typename Interface, typename Visit>
EFI_STATUS ForEachInstance(const EFI_GUID& Protocol, Visit&& VisitInstance) {
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  const EFI_STATUS status = BootServices()->LocateHandleBuffer(ByProtocol, &Protocol, nullptr, &count, &handles);
  if (status == EFI_NOT_FOUND) return EFI_SUCCESS;
  if (EFI_ERROR(status)) return status;
  for (UINTN i = 0; i < count; ++i) {
    VOID* interface = nullptr;
    if (EFI_ERROR(BootServices()->HandleProtocol(handles[i], &Protocol, &interface)) || interface == nullptr) continue;
    VisitInstance(static_cast<Interface*>(interface));
  }
  FreeBootPool(handles);
  return EFI_SUCCESS;
}

bool AddBusRecord(const MP_BUS_RECORD& Record) {
  if (gMpTable.BusCount == kMpBusRecordCapacity) return false;
  gMpTable.Buses[gMpTable.BusCount++] = Record;
  return true;
}

VOID NotePciBus(UINT8 BusId) {
  if (BusId > gMpTable.HighestPciBus) gMpTable.HighestPciBus = BusId;
}

VOID AddAddressMapping(UINT8 BusId, UINT8 AddressType, UINT64 Base, UINT64 Length) {
  MP_SYSTEM_ADDRESS_SPACE_MAPPING_ENTRY entry{};
  entry.EntryType = MP_EXTENDED_SYSTEM_ADDRESS_SPACE_MAPPING;
  entry.EntryLength = sizeof entry;
  entry.BusId = BusId;
  entry.AddressType = AddressType;
  entry.AddressBase = Base;
  entry.AddressLength = Length;
  AppendMpExtendedEntry(&entry, sizeof entry);
}

VOID* RootBridgeDescriptors(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* RootBridge) {
  VOID* descriptors = nullptr;
  if (EFI_ERROR(RootBridge->Configuration(RootBridge, &descriptors))) return nullptr;
  return descriptors;
}

// The root bus of one root bridge and the address ranges it decodes. A root
// bridge without a bus-number range has no bus to name, and a bus the
// record array cannot take gets no ranges either.
VOID AddRootBridge(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* RootBridge) {
  UINT64 supports = 0;
  if (EFI_ERROR(RootBridge->GetAttributes(RootBridge, &supports, nullptr))) supports = 0;

  EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR d;
  DescriptorWalk find(RootBridgeDescriptors(RootBridge));
  bool found = false;
  while (!found && find.Next(&d)) found = d.ResType == ACPI_ADDRESS_SPACE_TYPE_BUS;
  if (!found) return;
  const UINT8 bus = UINT8(d.AddrRangeMin);
  if (!AddBusRecord({bus, kMpRootBus, BridgeBusTypeTable[0], UINT8(supports & kAttributesInformationMask)})) return;
  NotePciBus(bus);

  if ((supports & kIsaAttributes) != 0) AddAddressMapping(bus, MP_ADDRESS_TYPE_IO, 0, kIsaIoLength);
  bool vgaPlaced = false;
  DescriptorWalk ranges(RootBridgeDescriptors(RootBridge));
  while (ranges.Next(&d)) {
    if (d.ResType == ACPI_ADDRESS_SPACE_TYPE_BUS || d.AddrLen == 0) continue;
    UINT8 type = MP_ADDRESS_TYPE_IO;
    if (d.ResType != ACPI_ADDRESS_SPACE_TYPE_IO)
      type = (d.SpecificFlag & kPrefetchFlags) != 0 ? MP_ADDRESS_TYPE_PREFETCH : MP_ADDRESS_TYPE_MEMORY;
    if (type == MP_ADDRESS_TYPE_MEMORY && !vgaPlaced) {
      vgaPlaced = true;
      if ((supports & kVgaAttributes) != 0)
        AddAddressMapping(bus, MP_ADDRESS_TYPE_MEMORY, kVgaMemoryBase, kVgaMemoryLength);
    }
    AddAddressMapping(bus, type, d.AddrRangeMin, d.AddrLen);
  }
}

// The bus behind one PCI function when it is a bridge the table lists.
VOID AddBridge(EFI_PCI_IO_PROTOCOL* PciIo) {
  UINT32 classCode = 0;
  if (EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciWidthUint32, kClassCodeRegister, 1, &classCode))) return;
  const auto baseClass = UINT8(classCode >> 24);
  const auto subclass = UINT8(classCode >> 16);
  const auto interface = UINT8(classCode >> 8);
  if (baseClass != kBridgeClass || subclass < kIsaBridgeSubclass || subclass > kLastListedSubclass) return;

  MP_BUS_RECORD record{kMpUnassignedBus, kMpRootBus, BridgeBusTypeTable[subclass], kOtherBridgeInformation};
  if (subclass == kPciToPciSubclass) {
    UINT32 busNumbers = 0;
    if (EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciWidthUint32, kBusNumbersRegister, 1, &busNumbers))) return;
    record.BusInformation = interface;
    record.BusId = UINT8(busNumbers >> 8);
    record.ParentBusId = UINT8(busNumbers);
    if (AddBusRecord(record)) NotePciBus(record.BusId);
    return;
  }
  UINTN segment, bus, device, function;
  if (EFI_ERROR(PciIo->GetLocation(PciIo, &segment, &bus, &device, &function))) return;
  record.ParentBusId = UINT8(bus);
  AddBusRecord(record);
}

// Non-PCI buses are numbered upward from the highest PCI bus, in record
// order. A bus for which no number below 0xFF is left is dropped.
VOID NumberNonPciBuses() {
  UINT8 kept = 0;
  for (UINT8 i = 0; i < gMpTable.BusCount; ++i) {
    MP_BUS_RECORD record = gMpTable.Buses[i];
    if (record.BusId == kMpUnassignedBus) {
      if (gMpTable.HighestPciBus >= kMpUnassignedBus - 1) continue;
      record.BusId = ++gMpTable.HighestPciBus;
      if (record.BusTypeIndex == kMpBusTypeIsa) {
        gMpTable.IsaBusId = record.BusId;
        gMpTable.IsaBusNumbered = TRUE;
      }
    }
    gMpTable.Buses[kept++] = record;
  }
  gMpTable.BusCount = kept;
}

VOID AddHierarchyDescriptors() {
  for (UINT8 i = 0; i < gMpTable.BusCount; ++i) {
    const MP_BUS_RECORD& record = gMpTable.Buses[i];
    if (record.ParentBusId == kMpRootBus || record.BusTypeIndex == kMpBusTypePci) continue;
    MP_BUS_HIERARCHY_DESCRIPTOR_ENTRY entry{};
    entry.EntryType = MP_EXTENDED_BUS_HIERARCHY_DESCRIPTOR;
    entry.EntryLength = sizeof entry;
    entry.BusId = record.BusId;
    entry.BusInformation = record.BusInformation;
    entry.ParentBus = record.ParentBusId;
    AppendMpExtendedEntry(&entry, sizeof entry);
  }
}

VOID AddCompatibilityModifier(UINT8 BusId, bool Decodes, UINT32 Range) {
  MP_COMPATIBILITY_BUS_ADDRESS_SPACE_MODIFIER_ENTRY entry{};
  entry.EntryType = MP_EXTENDED_COMPATIBILITY_BUS_ADDRESS_SPACE_MODIFIER;
  entry.EntryLength = sizeof entry;
  entry.BusId = BusId;
  entry.AddressModifier = Decodes ? MP_ADDRESS_MODIFIER_ADD : MP_ADDRESS_MODIFIER_SUBTRACT;
  entry.PredefinedRangeList = Range;
  AppendMpExtendedEntry(&entry, sizeof entry);
}

// Whether each root bus decodes the ISA and the VGA I/O ranges.
VOID AddCompatibilityModifiers() {
  for (UINT8 i = 0; i < gMpTable.BusCount; ++i) {
    const MP_BUS_RECORD& record = gMpTable.Buses[i];
    if (record.ParentBusId != kMpRootBus) continue;
    AddCompatibilityModifier(record.BusId, (record.BusInformation & kIsaAttributes) != 0, MP_PREDEFINED_RANGE_ISA_IO);
    AddCompatibilityModifier(record.BusId, (record.BusInformation & kVgaAttributes) != 0, MP_PREDEFINED_RANGE_VGA_IO);
  }
}

}  // namespace

EFI_STATUS EnumerateMpBuses() {
  EFI_STATUS status =
      ForEachInstance<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL>(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, AddRootBridge);
  if (EFI_ERROR(status)) return status;
  status = ForEachInstance<EFI_PCI_IO_PROTOCOL>(EFI_PCI_IO_PROTOCOL_GUID, AddBridge);
  if (EFI_ERROR(status)) return status;
  NumberNonPciBuses();
  AddHierarchyDescriptors();
  AddCompatibilityModifiers();
  return EFI_SUCCESS;
}

}  // namespace acpi_manager

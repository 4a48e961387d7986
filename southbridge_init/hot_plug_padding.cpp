// Resource padding behind a root hot-plug controller: bus numbers, memory,
// prefetchable memory and I/O space to set aside, from the port's "Setup"
// choices when its hot-plug option is on; zero otherwise.
#include "acpi/address_space_descriptor.h"
#include "hot_plug.h"
#include "root_ports.h"
#include "support/pool.h"
#include "support/setup_variable.h"

namespace southbridge {
namespace {

// The padding record handed out: four descriptors and the End Tag at the
// start of a zero-filled block of this size.
constexpr UINTN kPaddingRecordSize = 1244;
struct __attribute__((packed)) HOT_PLUG_PADDING {
  EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR Bus;
  EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR Memory;
  EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR PrefetchableMemory;
  EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR Io;
  EFI_ACPI_END_TAG_DESCRIPTOR End;
};
static_assert(offsetof(HOT_PLUG_PADDING, Memory) == 46);
static_assert(offsetof(HOT_PLUG_PADDING, PrefetchableMemory) == 92);
static_assert(offsetof(HOT_PLUG_PADDING, Io) == 138);
static_assert(offsetof(HOT_PLUG_PADDING, End) == 184);
static_assert(sizeof(HOT_PLUG_PADDING) <= kPaddingRecordSize);

// "Setup" positions of one port's choices.
struct PADDING_SETUP {
  UINTN HotPlug;
  UINTN Buses;
  UINTN MemoryMiB;       // 16-bit
  UINTN IoKiB;
  UINTN PrefetchableMiB; // 16-bit; 0: the port has none
  UINTN MemoryAlignment; // power of two; 0: none
  UINTN PrefetchableAlignment;
};
constexpr UINTN kNone = 0;
// PCH root port r: these plus r (plus 2r for the 16-bit values).
constexpr PADDING_SETUP kRootPortSetup = {2863, 3476, 3500, 3548, 4094, 4142, 4166};
// North-bridge port j: these plus j (plus 2j).
constexpr PADDING_SETUP kNorthbridgePortSetup = {2076, 2091, 2094, 2100, kNone, kNone, kNone};
constexpr UINTN kPrefetchableGranularitySetup = 2113;
constexpr UINT8 kGranularity64Choice = 1;
static_assert(kRootPortSetup.PrefetchableAlignment + kRootPortCount <= support::kSetupVariableSize);

constexpr UINT64 kMemoryGranularity = 32;
constexpr UINT64 kGranularity64 = 64;
constexpr UINT64 kIoRangeMaximum = 1;
constexpr unsigned kMiBShift = 20;
constexpr unsigned kKiBShift = 10;
constexpr unsigned kAddressBits = 64;

struct PADDING {
  UINT64 Buses, MemoryMiB, IoKiB, PrefetchableMiB;
  UINT8 MemoryAlignment, PrefetchableAlignment;
};

// A "Setup" byte or 16-bit value; positions the image does not hold read 0.
UINT64 SetupByte(const support::SETUP_IMAGE& Setup, UINTN Position) {
  return Setup.Holds(Position) ? Setup.Bytes[Position] : 0;
}
UINT64 SetupWord(const support::SETUP_IMAGE& Setup, UINTN Position) {
  return SetupByte(Setup, Position) | SetupByte(Setup, Position + 1) << 8;
}

// The port's padding, when its hot-plug option is on.
PADDING PortPadding(const support::SETUP_IMAGE& Setup, const PADDING_SETUP& At, UINTN Port) {
  PADDING p = {};
  if (SetupByte(Setup, At.HotPlug + Port) == 0) return p;
  p.Buses = SetupByte(Setup, At.Buses + Port);
  p.MemoryMiB = SetupWord(Setup, At.MemoryMiB + 2 * Port);
  p.IoKiB = SetupByte(Setup, At.IoKiB + Port);
  if (At.PrefetchableMiB != kNone) {
    p.PrefetchableMiB = SetupWord(Setup, At.PrefetchableMiB + 2 * Port);
    p.MemoryAlignment = UINT8(SetupByte(Setup, At.MemoryAlignment + Port));
    p.PrefetchableAlignment = UINT8(SetupByte(Setup, At.PrefetchableAlignment + Port));
  }
  return p;
}

PADDING ControllerPadding(const support::SETUP_IMAGE& Setup, UINT64 HpcPciAddress) {
  for (UINTN n = 0; n < kRootHpcCount; ++n) {
    const ROOT_HPC& hpc = RootHpcTable.Hpc[n];
    if (RootHpcPciAddress(hpc) != HpcPciAddress) continue;
    if (n >= kFirstNorthbridgeHpc) return PortPadding(Setup, kNorthbridgePortSetup, hpc.Function);
    UINTN rootPort = 0;
    if (EFI_ERROR(FindRootPortIndex(hpc.Device, hpc.Function, &rootPort)) || rootPort >= kRootPortCount) return {};
    return PortPadding(Setup, kRootPortSetup, rootPort);
  }
  return {};
}

// 2^Alignment - 1; an alignment of the whole address space or more is
// every address bit.
UINT64 AlignmentMask(UINT8 Alignment) { return Alignment >= kAddressBits ? ~UINT64(0) : (UINT64(1) << Alignment) - 1; }

EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR Descriptor(UINT8 Type, UINT8 SpecificFlags, UINT64 Granularity, UINT64 Maximum,
                                             UINT64 Length) {
  EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR d = {};
  d.Desc = ACPI_QWORD_ADDRESS_SPACE_DESCRIPTOR;
  d.Len = EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR_LENGTH;
  d.ResType = Type;
  d.SpecificFlag = SpecificFlags;
  d.AddrSpaceGranularity = Granularity;
  d.AddrRangeMax = Maximum;
  d.AddrLen = Length;
  return d;
}

}  // namespace

EFI_STATUS EFIAPI GetResourcePadding(EFI_PCI_HOT_PLUG_INIT_PROTOCOL*, EFI_DEVICE_PATH_PROTOCOL*, UINT64 HpcPciAddress,
                                     EFI_HPC_STATE* HpcState, VOID** Padding,
                                     EFI_HPC_PADDING_ATTRIBUTES* Attributes) {
  if (HpcState == nullptr || Padding == nullptr || Attributes == nullptr) return EFI_INVALID_PARAMETER;
  auto* record = static_cast<HOT_PLUG_PADDING*>(support::AllocateZeroBootPool(kPaddingRecordSize));
  if (record == nullptr) return EFI_OUT_OF_RESOURCES;

  UINT8 buffer[support::kSetupVariableSize];
  const support::SETUP_IMAGE setup = support::ReadSetupVariable(support::RuntimeServices(), buffer);
  const PADDING p = setup.Bytes != nullptr ? ControllerPadding(setup, HpcPciAddress) : PADDING{};
  const UINT64 prefetchableGranularity =
      SetupByte(setup, kPrefetchableGranularitySetup) == kGranularity64Choice ? kGranularity64 : kMemoryGranularity;

  record->Bus = Descriptor(ACPI_ADDRESS_SPACE_TYPE_BUS, 0, 0, 0, p.Buses);
  record->Memory = Descriptor(ACPI_ADDRESS_SPACE_TYPE_MEM, 0, kMemoryGranularity, AlignmentMask(p.MemoryAlignment),
                              p.MemoryMiB << kMiBShift);
  record->PrefetchableMemory =
      Descriptor(ACPI_ADDRESS_SPACE_TYPE_MEM, EFI_ACPI_MEMORY_RESOURCE_SPECIFIC_FLAG_CACHEABLE_PREFETCHABLE,
                 prefetchableGranularity, AlignmentMask(p.PrefetchableAlignment), p.PrefetchableMiB << kMiBShift);
  record->Io = Descriptor(ACPI_ADDRESS_SPACE_TYPE_IO, 0, 0, kIoRangeMaximum, p.IoKiB << kKiBShift);
  record->End = {ACPI_END_TAG_DESCRIPTOR, 0};

  *Padding = record;
  *Attributes = EfiPaddingPciBus;
  *HpcState = EFI_HPC_STATE_INITIALIZED | EFI_HPC_STATE_ENABLED;
  return EFI_SUCCESS;
}

}  // namespace southbridge

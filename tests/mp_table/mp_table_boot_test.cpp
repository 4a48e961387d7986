// The MP configuration table after boots of the default board and of
// variants of it: what a legacy operating system scanning the BIOS region
// finds, entry by entry, and how the table copes with missing services and
// with outside data that is malformed or too large.
#include <gtest/gtest.h>

#include <functional>

#include "dxesim/board.h"
#include "dxesim/boot.h"
#include "dxesim/config_table.h"
#include "dxesim/events.h"
#include "dxesim/handles.h"
#include "dxesim/memory.h"
#include "dxesim/standins/legacy_bios.h"
#include "dxesim/standins/pci_bus.h"
#include "dxesim/standins/pci_root_bridge_io.h"
#include "mp_table_view.h"
#include "platform_fixture.h"
#include "uefi/event_groups.h"
#include "uefi/protocols/board_acpi_data.h"

namespace mp_table_testing {
namespace {

using dxesim::Board;
using dxesim::Platform;

constexpr std::uint8_t kIsaBus = 3;  // numbered after the default board's highest PCI bus, 2

class MpTableBootTest : public dxesim::testing::PlatformTest {
 protected:
  // The next board variant boots on a platform of its own.
  void FreshPlatform() {
    EXPECT_TRUE(platform().faults().empty()) << platform().faults().Describe();
    platform_.reset();
    platform_ = std::make_unique<Platform>();
  }
  static Board DefaultBoard() { return dxesim::LoadBoard(std::string(DXESIM_SOURCE_DIR) + "/boards/default"); }
  static void SetIsaIrqMask(Board& board, std::vector<std::uint8_t> data) {
    for (auto& v : board.variables)
      if (v.name == u"IsaIrqMask") v.data = std::move(data);
  }
  static void RemoveIsaIrqMask(Board& board) {
    std::erase_if(board.variables, [](const dxesim::BoardVariable& v) { return v.name == u"IsaIrqMask"; });
  }

  // Boots the board. `configure` runs once the board is applied; `late`
  // once the PCI bus driver has enumerated, before end of DXE.
  dxesim::BootOutcome Boot(const Board& board, const std::function<void(Platform&)>& configure = {},
                           const std::function<void(Platform&)>& late = {}, bool exit_boot_services = true) {
    dxesim::BootOptions options;
    options.exit_boot_services = exit_boot_services;
    dxesim::ApplyBoard(platform(), board, &options);
    if (configure) configure(platform());
    if (late) options.after_start.push_back(late);
    dxesim::BootOutcome outcome = dxesim::RunBoot(platform(), options);
    EXPECT_TRUE(outcome.succeeded) << platform().faults().Describe();
    return outcome;
  }
  // The MPS_TABLE configuration-table entry, or 0.
  std::uint64_t ConfigurationEntry() {
    for (const auto& e : platform().config().Entries())
      if (std::memcmp(&e.guid, &MPS_TABLE_GUID, sizeof e.guid) == 0) return reinterpret_cast<std::uintptr_t>(e.table);
    return 0;
  }
  dxesim::standins::LegacyBios* Bios() {
    return dxesim::standins::LegacyBios::FromProtocol(
        platform(), static_cast<EFI_LEGACY_BIOS_PROTOCOL*>(platform().handles().Locate(EFI_LEGACY_BIOS_PROTOCOL_GUID)));
  }
  dxesim::standins::PciRootBridgeIo* RootBridge() {
    return dxesim::standins::PciRootBridgeIo::FromProtocol(
        platform(), static_cast<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL*>(
                        platform().handles().Locate(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID)));
  }
  dxesim::standins::PciIoDevice* PciIo(std::uint8_t bus, std::uint8_t device, std::uint8_t function) {
    for (EFI_HANDLE h : platform().handles().HandlesWith(EFI_PCI_IO_PROTOCOL_GUID)) {
      VOID* pci = nullptr;
      bs()->HandleProtocol(h, &EFI_PCI_IO_PROTOCOL_GUID, &pci);
      auto* d = dxesim::standins::PciIoDevice::FromProtocol(platform(), static_cast<EFI_PCI_IO_PROTOCOL*>(pci));
      if (d != nullptr && d->bus() == bus && d->device() == device && d->function() == function) return d;
    }
    return nullptr;
  }
  // A table as the operating system must find it: both checksums right,
  // the header's count equal to the entries, nothing the decoder stumbles on.
  MpView WellFormedTable() {
    MpView t = ReadMpTable(platform());
    EXPECT_TRUE(t.found);
    EXPECT_TRUE(t.base_sums);
    EXPECT_TRUE(t.extended_sums);
    EXPECT_EQ(t.header.EntryCount, t.base.size());
    EXPECT_TRUE(t.problems.empty()) << ::testing::PrintToString(t.problems);
    return t;
  }
};

TEST_F(MpTableBootTest, TheDefaultBoardsTableIsWhereALegacyOperatingSystemLooks) {
  Boot(DefaultBoard());
  MpView t = WellFormedTable();
  // The configuration table, the floating pointer and the header agree on
  // one copy in the BIOS region.
  const std::uint64_t table = t.pointer.PhysicalAddressPointer;
  EXPECT_EQ(ConfigurationEntry(), table);
  EXPECT_GE(table, 0xF0000u);
  EXPECT_LT(t.pointer_address, 0x100000u);
  EXPECT_EQ(t.pointer.Length, 1);
  EXPECT_EQ(t.pointer.SpecificationRevision, 4);
  EXPECT_EQ(t.header.SpecificationRevision, 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.header.OemId), 8), "Notebook");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.header.ProductId), 12), std::string("_KEWO_\0\0\0\0\0\0", 12));
  EXPECT_EQ(t.header.LocalApicAddress, 0xFEE00000u);

  // Entry count = processors + buses + I/O APICs + I/O interrupts + 2.
  const std::size_t processors = t.CountOf(MP_ENTRY_PROCESSOR);
  EXPECT_EQ(processors, 4u);
  EXPECT_EQ(t.header.EntryCount,
            processors + t.Buses().size() + t.IoApics().size() + t.Interrupts().size() + 2);
  EXPECT_EQ(t.header.BaseTableLength, 44 + 20 * processors + 8 * (t.base.size() - processors));

  // Root bus 0, the two root ports' secondary buses, and the LPC bridge's
  // ISA bus numbered after the highest PCI bus, with its hierarchy entry.
  EXPECT_EQ(t.Buses(), (std::vector<Bus>{{0, "PCI   "}, {1, "PCI   "}, {2, "PCI   "}, {kIsaBus, "ISA   "}}));
  EXPECT_EQ(t.Hierarchies(), (std::vector<Hierarchy>{{kIsaBus, 1, 0}}));
  EXPECT_EQ(t.IoApics(), (std::vector<IoApic>{{2, 0xFEC00000}}));
  // "IsaIrqMask" 0xF31B: IRQs 0, 1, 3, 4, 8, 9, 12-15, all from the ISA bus.
  std::vector<std::uint8_t> isa;
  for (const Interrupt& i : t.InterruptsFrom(kIsaBus)) isa.push_back(i.irq);
  EXPECT_EQ(isa, (std::vector<std::uint8_t>{0, 1, 3, 4, 8, 9, 12, 13, 14, 15}));
  EXPECT_EQ(t.Interrupts(MP_ENTRY_LOCAL_INTERRUPT),
            (std::vector<Interrupt>{{0, 0, 0, 0xFF, 0}, {0, 0, 0, 0xFF, 1}}));
  // The root bridge decodes ISA and VGA: its ISA I/O and VGA memory ranges
  // come before its own windows, and both compatibility ranges are added.
  EXPECT_EQ(t.Mappings(), (std::vector<Mapping>{{0, 0, 0, 0x1000},
                                                {0, 0, 0x2000, 0xE000},
                                                {0, 1, 0xA0000, 0x20000},
                                                {0, 1, 0xC0000000, 0x30000000},
                                                {0, 2, 0x4000000000, 0x400000000}}));
  EXPECT_EQ(t.Modifiers(), (std::vector<Modifier>{{0, 0, 0}, {0, 0, 1}}));
}

TEST_F(MpTableBootTest, IoApicsAreListedByIdAndIsaIrqsCountGsisFromTheLowestId) {
  struct Variant {
    const char* what;
    unsigned inputs_of_id_1;
    std::vector<Interrupt> isa;
  } variants[] = {
      // "IsaIrqMask" 0x0207: IRQs 0, 1, 2 and 9; IRQ 2 is never listed.
      {"24 inputs each", 24, {{0x00, kIsaBus, 0, 1, 2}, {0x00, kIsaBus, 1, 1, 1}, {0x0D, kIsaBus, 9, 1, 9}}},
      // ID 1 covers GSIs 0-7, so GSI 9 is input 1 of the I/O APIC with ID 3.
      {"8 inputs on ID 1", 8, {{0x00, kIsaBus, 0, 1, 2}, {0x00, kIsaBus, 1, 1, 1}, {0x0D, kIsaBus, 9, 3, 1}}},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.what);
    Board board = DefaultBoard();
    board.io_apics = {{3, 0xFEC00000, 24, 0x20}, {1, 0xFEC01000, v.inputs_of_id_1, 0x20}};
    SetIsaIrqMask(board, {0x07, 0x02});
    Boot(board);
    MpView t = WellFormedTable();
    EXPECT_EQ(t.IoApics(), (std::vector<IoApic>{{1, 0xFEC01000}, {3, 0xFEC00000}}));
    EXPECT_EQ(t.InterruptsFrom(kIsaBus), v.isa);
    FreshPlatform();
  }
}

TEST_F(MpTableBootTest, WithoutIoApicsTheIsaEntriesGoToEveryIoApicAtTheirGsi) {
  Board board = DefaultBoard();
  board.io_apics.clear();
  SetIsaIrqMask(board, {0x07, 0x02});
  Boot(board);
  MpView t = WellFormedTable();
  EXPECT_TRUE(t.IoApics().empty());
  EXPECT_EQ(t.InterruptsFrom(kIsaBus),
            (std::vector<Interrupt>{{0x00, kIsaBus, 0, 0xFF, 2}, {0x00, kIsaBus, 1, 0xFF, 1}, {0x0D, kIsaBus, 9, 0xFF, 9}}));
}

TEST_F(MpTableBootTest, ARootBridgeWithoutIsaOrVgaDecodeSubtractsBothRanges) {
  Board board = DefaultBoard();
  board.pci_root_bridges[0].supported_attributes = 0;
  Boot(board);
  MpView t = WellFormedTable();
  EXPECT_EQ(t.Modifiers(), (std::vector<Modifier>{{0, 1, 0}, {0, 1, 1}}));
  EXPECT_EQ(t.Mappings(), (std::vector<Mapping>{{0, 0, 0x2000, 0xE000},
                                                {0, 1, 0xC0000000, 0x30000000},
                                                {0, 2, 0x4000000000, 0x400000000}}));
  EXPECT_EQ(t.Buses().front(), (Bus{0, "PCI   "}));
}

TEST_F(MpTableBootTest, RoutingRecordsGiveOneEntryPerRoutedPin) {
  // The board's routing: one record for device 0x1F with INTA and INTC
  // routed, and 5 bytes of a record cut short, which are not read.
  static const std::uint8_t routing[11 + 5] = {0, 0x1F, 0x10, 2, 0, 0, 0x12, 2, 0, 0, 0, 0, 0x1C, 0x11, 2, 0x13};
  Boot(DefaultBoard(), [&](Platform& p) {
    auto* data = static_cast<BOARD_ACPI_DATA_PROTOCOL*>(p.handles().Locate(BOARD_ACPI_DATA_PROTOCOL_GUID));
    data->ApicRoutingTable = reinterpret_cast<const BOARD_APIC_ROUTING_ENTRY*>(routing);
    data->ApicRoutingTableSize = sizeof routing;
  });
  MpView t = WellFormedTable();
  EXPECT_EQ(t.InterruptsFrom(0), (std::vector<Interrupt>{{0, 0, 0x7C, 2, 0x10}, {0, 0, 0x7E, 2, 0x12}}));
}

TEST_F(MpTableBootTest, AnIsaIrqMaskThatCannotBeReadListsEveryIsaIrq) {
  std::vector<std::uint8_t> every;
  for (std::uint8_t irq = 0; irq < 16; ++irq)
    if (irq != 2) every.push_back(irq);
  for (bool present : {false, true}) {
    SCOPED_TRACE(present ? "a one-byte variable" : "no variable");
    Board board = DefaultBoard();
    if (present) SetIsaIrqMask(board, {0x01});
    else RemoveIsaIrqMask(board);
    Boot(board);
    std::vector<std::uint8_t> isa;
    for (const Interrupt& i : WellFormedTable().InterruptsFrom(kIsaBus)) isa.push_back(i.irq);
    EXPECT_EQ(isa, every);
    FreshPlatform();
  }
}

TEST_F(MpTableBootTest, MalformedOrFailingBusSourcesLeaveOnlyTheirOwnBusesOut) {
  const std::uint8_t bus_descriptor[] = {0x8A, 43, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x7F,
                                         0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0};
  static_assert(sizeof bus_descriptor == 46);
  const Bytes bus_only(bus_descriptor, bus_descriptor + 46);
  Bytes no_end_tag = bus_only;
  no_end_tag.push_back(0x00);  // the list runs into a byte that is no descriptor
  Bytes truncated = bus_only;
  const std::uint8_t cut[] = {0x8A, 20, 0, 1, 0, 0};  // a descriptor whose length field is short
  truncated.insert(truncated.end(), cut, cut + sizeof cut);
  truncated.push_back(0x79);
  truncated.push_back(0);
  const std::vector<Bus> all = {{0, "PCI   "}, {1, "PCI   "}, {2, "PCI   "}, {kIsaBus, "ISA   "}};

  struct Variant {
    const char* what;
    std::function<void()> late;
    std::vector<Bus> buses;
    std::size_t root_mappings;
  } variants[] = {
      {"descriptor list without an End Tag",
       [&] { RootBridge()->SetConfigurationBytes(no_end_tag); }, all, 1},
      {"truncated descriptor", [&] { RootBridge()->SetConfigurationBytes(truncated); }, all, 1},
      {"no bus-number descriptor",
       [&] { RootBridge()->SetConfigurationBytes({0x79, 0}); },
       {{1, "PCI   "}, {2, "PCI   "}, {kIsaBus, "ISA   "}}, 0},
      {"root port 5's PCI read fails",
       [&] { PciIo(0, 0x1C, 4)->FailPciReadsWith(EFI_DEVICE_ERROR); },
       {{0, "PCI   "}, {1, "PCI   "}, {2, "ISA   "}}, 5},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.what);
    Boot(DefaultBoard(), {}, [&](Platform&) { v.late(); });
    MpView t = WellFormedTable();
    EXPECT_EQ(t.Buses(), v.buses);
    // The ISA I/O range and the windows of whatever descriptors are valid.
    std::size_t root_mappings = 0;
    for (const Mapping& m : t.Mappings()) root_mappings += m.bus == 0;
    EXPECT_EQ(root_mappings, v.root_mappings);
    FreshPlatform();
  }
}

TEST_F(MpTableBootTest, WithoutAnIsaBusNoInterruptNamesOneAsItsSource) {
  // No PCI functions are enumerated, so no ISA bridge is seen: the ISA IRQs
  // must not be listed as IRQs of PCI bus 0, whose IRQ numbers mean device
  // and pin.
  Board board = DefaultBoard();
  board.pci_enumeration = "never";
  Boot(board);
  MpView t = WellFormedTable();
  EXPECT_EQ(t.Buses(), (std::vector<Bus>{{0, "PCI   "}}));
  EXPECT_TRUE(t.Hierarchies().empty());
  ASSERT_FALSE(t.Interrupts().empty());
  for (const Interrupt& i : t.Interrupts()) EXPECT_GE(i.irq, 8) << i << " is no PCI interrupt of the board";
}

TEST_F(MpTableBootTest, SourcesBeyondTheTablesRoomAreCutAtWholeEntries) {
  // 120 processors need 2400 bytes, more than the base table's 2048; 17
  // I/O APICs are one more than the table keeps.
  Board board = DefaultBoard();
  board.processors.clear();
  for (std::uint32_t id = 0; id < 120; ++id) board.processors.push_back({id, true});
  board.io_apics.clear();
  for (std::uint8_t i = 0; i < 17; ++i) board.io_apics.push_back({std::uint8_t(i % 16), 0xFEC00000u + 0x1000u * i, 8, 0x20});
  Boot(board);
  MpView t = WellFormedTable();
  EXPECT_LE(t.header.BaseTableLength, 2048);
  EXPECT_EQ(t.header.BaseTableLength, 44 + 20 * t.CountOf(MP_ENTRY_PROCESSOR));
  EXPECT_EQ(t.CountOf(MP_ENTRY_PROCESSOR), (2048 - 44) / 20);
  EXPECT_FALSE(t.extended.empty());

  FreshPlatform();
  board = DefaultBoard();
  board.io_apics.clear();
  for (std::uint8_t i = 0; i < 17; ++i) board.io_apics.push_back({std::uint8_t(15 - i % 16), 0xFEC00000u + 0x1000u * i, 8, 0x20});
  Boot(board);
  t = WellFormedTable();
  ASSERT_EQ(t.IoApics().size(), 16u);
  EXPECT_EQ(t.IoApics().front(), (IoApic{0, 0xFEC0F000}));  // the 17th slot is left out
}

TEST_F(MpTableBootTest, WithoutACsmThereIsNoTableUntilALaterReadyToBootFindsOne) {
  Board board = DefaultBoard();
  board.csm_installed = false;
  Boot(board, {}, {}, /*exit_boot_services=*/false);
  EXPECT_FALSE(ReadMpTable(platform()).found);
  EXPECT_EQ(ConfigurationEntry(), 0u);

  // The CSM arrives; the next ready-to-boot signal places the table built
  // at the first, and closes the notification.
  dxesim::standins::InstallLegacyBios(platform());
  platform().events().SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  MpView t = WellFormedTable();
  EXPECT_EQ(ConfigurationEntry(), t.pointer.PhysicalAddressPointer);
  EXPECT_EQ(t.CountOf(MP_ENTRY_PROCESSOR), 4u);
  const std::size_t blocks = Bios()->blocks().size();
  EXPECT_EQ(blocks, 2u) << "the table and the floating pointer";
  platform().events().SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  EXPECT_EQ(Bios()->blocks().size(), blocks);
}

TEST_F(MpTableBootTest, AFailedCopyKeepsTheTableForTheNextReadyToBoot) {
  Boot(DefaultBoard(), [&](Platform&) { Bios()->FailCopyLegacyRegionWith(EFI_DEVICE_ERROR); }, {},
       /*exit_boot_services=*/false);
  EXPECT_EQ(ConfigurationEntry(), 0u);
  Bios()->FailCopyLegacyRegionWith(EFI_SUCCESS);
  platform().events().SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  MpView t = WellFormedTable();
  EXPECT_EQ(ConfigurationEntry(), t.pointer.PhysicalAddressPointer);
  EXPECT_EQ(t.Buses().size(), 4u);
}

TEST_F(MpTableBootTest, AStartThatRunsOutOfMemoryLeavesNoMpTableBehind) {
  // The allocations acpi_manager's start makes, counted on a boot of it alone.
  dxesim::BootOptions options;
  options.order = {"acpi_manager"};
  dxesim::ApplyBoard(platform(), DefaultBoard(), &options);
  std::uint64_t start_allocations = 0;
  options.after_start.push_back([&](Platform& p) { start_allocations = p.memory().AllocationsCounted(); });
  dxesim::RunBoot(platform(), options);
  ASSERT_GT(start_allocations, 0u);
  // Whichever of them fails, a start that gives up must not leave the
  // notification that would build the table from an unloaded image.
  unsigned failed_starts = 0;
  for (std::uint64_t n = 1; n <= start_allocations; ++n) {
    FreshPlatform();
    dxesim::BootOptions one;
    one.order = {"acpi_manager"};
    dxesim::ApplyBoard(platform(), DefaultBoard(), &one);
    platform().memory().FailNthAllocation(unsigned(n));
    dxesim::BootOutcome outcome = dxesim::RunBoot(platform(), one);
    if (!EFI_ERROR(outcome.images.front().status)) continue;
    ++failed_starts;
    EXPECT_FALSE(ReadMpTable(platform()).found) << "allocation " << n;
    EXPECT_EQ(ConfigurationEntry(), 0u) << "allocation " << n;
  }
  EXPECT_GT(failed_starts, 0u);
}

TEST_F(MpTableBootTest, TheUefiOnlyBoardHasNoMpTable) {
  Boot(dxesim::LoadBoard(std::string(DXESIM_SOURCE_DIR) + "/boards/uefi-only"));
  EXPECT_FALSE(ReadMpTable(platform()).found);
  EXPECT_EQ(ConfigurationEntry(), 0u);
}

}  // namespace
}  // namespace mp_table_testing

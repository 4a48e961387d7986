// The MADT: processor structures from the processor information protocol or
// the HOB (sorted by APIC ID), I/O APICs from the probe window in ID order
// with GSI bases in address order, and the two interrupt source overrides.
#include <gtest/gtest.h>

#include "acpi/madt.h"
#include "dxesim/hardware.h"
#include "dxesim/standins/processor_info.h"
#include "tables_fixture.h"

namespace platform_tables_testing {
namespace {

using dxesim::standins::ProcessorDescription;

// Takes the stored APIC table apart into its structures and compares them with the processors and
// I/O APICs a test has installed. Processors come from the protocol or the HOB, I/O APICs from
// simulated devices, and all of them must be in place before StartAcpiManager. Structures checks
// the table and splits it; LocalApics, IoApics and Types each reduce that list to what one
// comparison needs, keeping the table's order. Order is part of what is tested, because processors
// and I/O APICs are sorted by different rules.
struct LocalApic {
  std::uint8_t processor_id, apic_id;
  std::uint32_t flags;
  bool operator==(const LocalApic&) const = default;
};
// The members stand in the order in which the expected lists give them: ID, address, GSI base.
struct IoApic {
  std::uint8_t id;
  std::uint32_t address, gsi_base;
  bool operator==(const IoApic&) const = default;
};

std::ostream& operator<<(std::ostream& os, const LocalApic& a) {
  // The conversions to int are needed because a uint8_t would be printed as a character.
  return os << "{pid " << int(a.processor_id) << ", apic " << int(a.apic_id) << ", flags " << a.flags << "}";
}
std::ostream& operator<<(std::ostream& os, const IoApic& a) {
  // std::hex stays in force on the stream, so it is switched back before the GSI base.
  return os << "{id " << int(a.id) << ", addr 0x" << std::hex << a.address << ", gsi " << std::dec << a.gsi_base
            << "}";
}

class MadtTest : public PlatformTablesTest {
 protected:
  // ASSERT macros cannot be used in a function that returns a value. The null check therefore
  // follows the EXPECT, and an empty list stands for a missing table.
  std::vector<MadtStructure> Structures() {
    EFI_ACPI_DESCRIPTION_HEADER* madt = Stored("APIC");
    EXPECT_NE(madt, nullptr);
    if (madt == nullptr) return {};
    EXPECT_TRUE(ChecksumValid(madt));
    return MadtStructures(madt);
  }
  // Collects the plain local APIC form only; x2APIC and SAPIC entries are left out and have to be
  // checked through Structures. Byte 2 is the processor ID, byte 3 the APIC ID, and the flags
  // start at 4.
  std::vector<LocalApic> LocalApics() {
    std::vector<LocalApic> result;
    for (const auto& s : Structures())
      if (s.type == EFI_ACPI_MADT_PROCESSOR_LOCAL_APIC)
        result.push_back({s.bytes[2], s.bytes[3], Read<std::uint32_t>(s.bytes.data(), 4)});
    return result;
  }
  std::vector<IoApic> IoApics() {
    std::vector<IoApic> result;
    for (const auto& s : Structures())
      if (s.type == EFI_ACPI_MADT_IO_APIC)
        result.push_back({s.bytes[2], Read<std::uint32_t>(s.bytes.data(), 4), Read<std::uint32_t>(s.bytes.data(), 8)});
    return result;
  }
  std::vector<std::uint8_t> Types() {
    std::vector<std::uint8_t> types;
    for (const auto& s : Structures()) types.push_back(s.type);
    return types;
  }
};

constexpr std::uint8_t kLapic = EFI_ACPI_MADT_PROCESSOR_LOCAL_APIC;
constexpr std::uint8_t kNmi = EFI_ACPI_MADT_LOCAL_APIC_NMI;
constexpr std::uint8_t kIoApic = EFI_ACPI_MADT_IO_APIC;
constexpr std::uint8_t kOverride = EFI_ACPI_MADT_INTERRUPT_SOURCE_OVERRIDE;

TEST_F(MadtTest, DefaultBoardLayout) {
  InstallDefaultBoard();
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  EFI_ACPI_DESCRIPTION_HEADER* madt = Stored("APIC");
  ASSERT_NE(madt, nullptr);
  EXPECT_EQ(Read<std::uint32_t>(madt, 36), 0xFEE00000u);
  EXPECT_EQ(Read<std::uint32_t>(madt, 40), 1u);
  EXPECT_EQ(int(madt->Revision), 3);
  // 44 bytes are the 36-byte header, the local APIC address and the flags. Adding the structures
  // must give the table's length exactly, so there is no gap and no tail.
  std::size_t total = 44;
  for (const auto& s : MadtStructures(madt)) total += s.bytes.size();
  EXPECT_EQ(std::uint32_t(madt->Length), total);
  // Each processor's local structure is directly followed by its own NMI.
  EXPECT_EQ(Types(), (std::vector<std::uint8_t>{kLapic, kNmi, kLapic, kNmi, kLapic, kNmi, kLapic, kNmi, kIoApic,
                                                kOverride, kOverride}));
  // Processor IDs count from 1, APIC IDs from 0.
  EXPECT_EQ(LocalApics(), (std::vector<LocalApic>{{1, 0, 1}, {2, 1, 1}, {3, 2, 1}, {4, 3, 1}}));
  EXPECT_EQ(IoApics(), (std::vector<IoApic>{{2, 0xFEC00000, 0}}));
}

TEST_F(MadtTest, OverridesAreIrq0ToGsi2AndIrq9LevelHigh) {
  InstallDefaultBoard();
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  std::vector<Bytes> overrides;
  for (const auto& s : Structures())
    if (s.type == kOverride) overrides.push_back(s.bytes);
  ASSERT_EQ(overrides.size(), 2u);
  // Type 2, length 10, bus 0, source IRQ 0, then GSI 2 as four bytes and two bytes of flags. Flags
  // of 0 mean that the bus's own polarity and trigger mode apply.
  EXPECT_EQ(overrides[0], (Bytes{2, 10, 0, 0, 2, 0, 0, 0, 0x00, 0x00}));
  // 0x0D is binary 1101: the low pair 01 means active high, the next pair 11 means level
  // triggered.
  EXPECT_EQ(overrides[1], (Bytes{2, 10, 0, 9, 9, 0, 0, 0, 0x0D, 0x00}));
}

TEST_F(MadtTest, IoApicsAreListedByIdWithGsiBasesInAddressOrder) {
  const struct {
    const char* what;
    // Bases add up the inputs in address order, while the list is sorted by ID. With mixed sizes,
    // 0xFEC00000 has 24 inputs and gets base 0, 0xFEC01000 has 16 and gets 24, and 0xFEC20000 gets
    // 24 + 16 = 40. If nothing answers, one entry with ID 0 at the start of the window is still
    // expected.
    std::vector<std::tuple<std::uint64_t, std::uint8_t, unsigned>> devices;  // address, id, inputs
    std::vector<IoApic> expected;
  } cases[] = {
      {"two, higher ID first in the window",
       {{0xFEC00000, 2, 24}, {0xFEC01000, 1, 24}},
       {{1, 0xFEC01000, 24}, {2, 0xFEC00000, 0}}},
      {"three, mixed sizes",
       {{0xFEC00000, 3, 24}, {0xFEC01000, 1, 16}, {0xFEC20000, 2, 8}},
       {{1, 0xFEC01000, 24}, {2, 0xFEC20000, 40}, {3, 0xFEC00000, 0}}},
      {"equal IDs keep the probe order",
       {{0xFEC00000, 5, 120}, {0xFECFF000, 5, 8}},
       {{5, 0xFEC00000, 0}, {5, 0xFECFF000, 120}}},
      {"no I/O APIC answers", {}, {{0, 0xFEC00000, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FreshPlatform();
    InstallBoard(BoardDsdt());
    InstallProcessorProtocol(FourProcessors());
    for (auto [address, id, inputs] : c.devices) InstallIoApic(address, id, inputs);
    ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
    EXPECT_EQ(IoApics(), c.expected);
    // I/O APIC structures sit between the processors and the overrides.
    std::vector<std::uint8_t> types = Types();
    ASSERT_GE(types.size(), 2u);
    EXPECT_EQ(types[types.size() - 1], kOverride);
    EXPECT_EQ(types[types.size() - 2], kOverride);
    EXPECT_EQ(types[types.size() - 3], kIoApic);
  }
}

TEST_F(MadtTest, SlotsThatReadZerosHoldNoIoApic) {
  // A virtual machine (QEMU) answers the unused part of the window with
  // zeros instead of 0xFF.
  InstallBoard(BoardDsdt());
  InstallProcessorProtocol(FourProcessors());
  InstallIoApic(0xFEC00000, 2, 24);
  // Covers the rest of the window, from 0xFEC01000 up to 0xFECFFFFF, with registers that read 0.
  // Taken as real, those slots would add entries with ID 0.
  platform().hardware().AttachMmio(0xFEC01000, 0xFF000, std::make_shared<dxesim::RegisterFileDevice>(0));
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  EXPECT_EQ(IoApics(), (std::vector<IoApic>{{2, 0xFEC00000, 0}}));
}

TEST_F(MadtTest, IoApicOfVersion21IsAnIoSapic) {
  InstallBoard(BoardDsdt());
  InstallIoApic(0xFEC00000, 3, 24, 0x21);
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  std::vector<MadtStructure> structures = Structures();
  ASSERT_FALSE(structures.empty());
  // No processor source is installed, so the I/O structure is the first one in the table.
  const MadtStructure& sapic = structures[0];
  ASSERT_EQ(sapic.type, EFI_ACPI_MADT_IO_SAPIC);
  ASSERT_EQ(sapic.bytes.size(), 16u);
  EXPECT_EQ(sapic.bytes[2], 3);
  // The SAPIC form has the GSI base at 4 and a 64-bit address at 8, the opposite order to the I/O
  // APIC form.
  EXPECT_EQ(Read<std::uint32_t>(sapic.bytes.data(), 4), 0u);
  EXPECT_EQ(Read<std::uint64_t>(sapic.bytes.data(), 8), 0xFEC00000u);
}

TEST_F(MadtTest, ProtocolRecordsGiveLocalAndNmiStructuresPerProcessor) {
  InstallBoard(BoardDsdt());
  std::vector<ProcessorDescription> processors(2);
  // IDs above 0xFF show the truncation: UID 0x205 becomes 0x05 and APIC ID 0x106 becomes 0x06.
  processors[0] = {.apic_id = 0x106, .enabled = false, .acpi_uid = 0x205, .nmi_flags = 0x000D, .nmi_lint = 0};
  processors[1] = {.apic_id = 0x1234, .acpi_uid = 0x77, .x2apic = true, .nmi_flags = 0x0005, .nmi_lint = 1};
  InstallProcessorProtocol(processors);
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  std::vector<MadtStructure> s = Structures();
  ASSERT_GE(s.size(), 4u);
  // Low bytes of UID and APIC ID, enabled although the record says otherwise.
  EXPECT_EQ(s[0].bytes, (Bytes{0, 8, 0x05, 0x06, 1, 0, 0, 0}));
  EXPECT_EQ(s[1].bytes, (Bytes{4, 6, 0x05, 0x0D, 0x00, 0}));
  // The x2APIC form keeps full 32-bit values: APIC ID 0x1234 at offset 4, flags at 8, UID 0x77 at
  // 12.
  EXPECT_EQ(s[2].bytes, (Bytes{9, 16, 0, 0, 0x34, 0x12, 0, 0, 1, 0, 0, 0, 0x77, 0, 0, 0}));
  // The matching NMI form puts the flags before the 32-bit UID, and the LINT number follows at
  // offset 8.
  EXPECT_EQ(s[3].bytes, (Bytes{0x0A, 12, 0x05, 0x00, 0x77, 0, 0, 0, 1, 0, 0, 0}));
}

TEST_F(MadtTest, HobProcessorsAreSortedByApicIdAndPaddedToEight) {
  // The processor ID is the position in the HOB plus one, given before sorting. APIC IDs 4, 0, 2
  // get IDs 1, 2, 3 and are listed by APIC ID as 2, 3, 1. Entries 4 to 8 are padding with APIC ID
  // 0 and flags 0. Padding goes behind the real processors and is not sorted in with them.
  const struct {
    const char* what;
    std::vector<std::uint32_t> apic_ids;
    std::vector<bool> enabled;
    std::vector<LocalApic> expected;
  } cases[] = {
      {"three out of order",
       {4, 0, 2},
       {true, true, true},
       {{2, 0, 1}, {3, 2, 1}, {1, 4, 1}, {4, 0, 0}, {5, 0, 0}, {6, 0, 0}, {7, 0, 0}, {8, 0, 0}}},
      {"equal IDs keep their HOB order, disabled ones stay",
       {3, 1, 3, 1},
       {true, false, true, true},
       {{2, 1, 0}, {4, 1, 1}, {1, 3, 1}, {3, 3, 1}, {5, 0, 0}, {6, 0, 0}, {7, 0, 0}, {8, 0, 0}}},
      {"none", {}, {}, {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}, {6, 0, 0}, {7, 0, 0}, {8, 0, 0}}},
      {"descending eight",
       {7, 6, 5, 4, 3, 2, 1, 0},
       std::vector<bool>(8, true),
       {{8, 0, 1}, {7, 1, 1}, {6, 2, 1}, {5, 3, 1}, {4, 4, 1}, {3, 5, 1}, {2, 6, 1}, {1, 7, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FreshPlatform();
    InstallBoard(BoardDsdt());
    std::vector<ProcessorDescription> processors;
    for (std::size_t i = 0; i < c.apic_ids.size(); ++i)
      processors.push_back({.apic_id = c.apic_ids[i], .enabled = c.enabled[i]});
    AddProcessorHob(processors);
    ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
    EXPECT_EQ(LocalApics(), c.expected);
    // The eight processor structures come first, one NMI for all follows.
    std::vector<MadtStructure> s = Structures();
    ASSERT_GE(s.size(), 9u);
    // Processor ID 0xFF addresses all processors, so one NMI entry on LINT 1 is enough here,
    // unlike the one per processor with the protocol.
    EXPECT_EQ(s[8].bytes, (Bytes{4, 6, 0xFF, 0x05, 0x00, 1}));
  }
}

TEST_F(MadtTest, HobWithMoreThanEightProcessorsDescribesEachOfThem) {
  InstallBoard(BoardDsdt());
  std::vector<ProcessorDescription> processors;
  // A mixed order of the IDs 0 to 11, so that after sorting the APIC ID equals the index in the
  // list.
  for (std::uint32_t id : {9u, 3u, 11u, 0u, 8u, 1u, 10u, 2u, 5u, 4u, 7u, 6u}) processors.push_back({.apic_id = id});
  AddProcessorHob(processors);
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  std::vector<LocalApic> apics = LocalApics();
  ASSERT_EQ(apics.size(), 12u);
  for (std::uint8_t k = 0; k < 12; ++k) {
    EXPECT_EQ(apics[k].apic_id, k);
    // The expected ID is again the HOB position plus one: APIC ID 0 is the fourth record and must
    // have processor ID 4.
    EXPECT_EQ(apics[k].processor_id, 1 + (std::find_if(processors.begin(), processors.end(),
                                                       [&](const auto& p) { return p.apic_id == k; }) -
                                          processors.begin()));
  }
  std::vector<std::uint8_t> types = Types();
  EXPECT_EQ(types[12], kNmi);
}

TEST_F(MadtTest, HobOfSapicProcessorsGivesLocalSapicStructures) {
  InstallBoard(BoardDsdt());
  // Only the first record has version 0x21, yet both processors and the padding get the SAPIC
  // form: the version of record 0 decides for the whole list.
  AddProcessorHob({{.apic_id = 6, .apic_version = 0x21, .sapic_eid = 0x44}, {.apic_id = 2, .enabled = false}});
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  std::vector<MadtStructure> s = Structures();
  ASSERT_GE(s.size(), 9u);
  EXPECT_EQ(s[0].bytes, (Bytes{7, 16, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Byte 4 holds the EID and the flags start at byte 8, so the enabled processor has its 1 there.
  EXPECT_EQ(s[1].bytes, (Bytes{7, 16, 1, 6, 0x44, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(s[7].bytes, (Bytes{7, 16, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(s[8].type, kNmi);
}

TEST_F(MadtTest, ProtocolBelowRevisionThreeIsIgnoredForTheHob) {
  InstallBoard(BoardDsdt());
  // The second argument is the protocol revision. Eight entries starting with APIC ID 9 can only
  // come from the padded HOB.
  InstallProcessorProtocol(FourProcessors(), 2);
  AddProcessorHob({{.apic_id = 9}});
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  std::vector<LocalApic> apics = LocalApics();
  ASSERT_EQ(apics.size(), 8u);
  EXPECT_EQ(apics[0], (LocalApic{1, 9, 1}));
}

TEST_F(MadtTest, HobReportingMoreRecordsThanItHoldsGivesNoProcessors) {
  InstallBoard(BoardDsdt());
  Bytes data = dxesim::standins::ProcessorInfoHobData(std::vector<ProcessorDescription>{{.apic_id = 1}, {.apic_id = 2}});
  data[0] = 5;  // five processors claimed, two records present
  hobs().AddGuidHob(PROCESSOR_INFO_HOB_GUID, data);
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  // A count that does not fit the HOB's size drops the processors altogether: no padding and no
  // NMI entry, and neither of the two records present is used.
  EXPECT_EQ(Types(), (std::vector<std::uint8_t>{kIoApic, kOverride, kOverride}));
}

TEST_F(MadtTest, HobWithoutRecordsIsReadOnlyAsFarAsItReaches) {
  InstallBoard(BoardDsdt());
  // The fixed head only: no processor, and no record 0 to take a version from.
  PROCESSOR_INFO_HOB_DATA head{};
  hobs().AddGuidHob(PROCESSOR_INFO_HOB_GUID,
                    std::span(reinterpret_cast<const std::uint8_t*>(&head), sizeof head));
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  std::vector<std::uint8_t> types = Types();
  // Unlike a count that is too large, a count of 0 is valid and gives the eight padding entries.
  EXPECT_EQ(std::count(types.begin(), types.end(), kLapic), 8);
}

TEST_F(MadtTest, FailingProtocolFallsBackToTheHob) {
  InstallBoard(BoardDsdt());
  auto& info = dxesim::standins::InstallProcessorInfo(
      platform(), dxesim::standins::ProcessorInfoRecords(FourProcessors()));
  // The protocol stays installed with a sufficient revision, so it is the failing call and not its
  // absence that sends the driver to the HOB.
  info.FailWith(EFI_DEVICE_ERROR);
  AddProcessorHob({{.apic_id = 7}});
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  EXPECT_EQ(LocalApics()[0], (LocalApic{1, 7, 1}));
}

}  // namespace
}  // namespace platform_tables_testing

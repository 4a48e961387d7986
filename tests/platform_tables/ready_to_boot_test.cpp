// Ready to boot: sleep-state choices from "Setup" written into the DSDT,
// the integer encodings, the name forms, FADT and FACS fixups,
// "AcpiResetVar", the MADT rebuild and the final publication.
#include <gtest/gtest.h>

#include "acpi/facs.h"
#include "acpi/fadt.h"
#include "acpi/rsdp.h"
#include "dxesim/memory.h"
#include "dxesim/standins/processor_info.h"
#include "dxesim/variables.h"
#include <map>
#include "tables_fixture.h"

namespace platform_tables_testing {
namespace {

constexpr EFI_GUID kAcpiVariableGuid = MakeGuid("01368881-C4AD-4B1D-B631-D57A8EC8DB6B");
constexpr std::size_t kSetupSize = 4219;

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// RAM of these platforms ends below the board DSDT's own TOPM (1 GiB), so a
// TOPM taken from the machine is told from the board's; their RAM above
// 4 GiB must not count.
constexpr std::uint64_t kRamTop = 0x30000000;
constexpr std::uint64_t kRamAbove4GiB = 0x40000000;
const Bytes kTopmDword = {0x0C, 0x00, 0x00, 0x00, 0x30};

class ReadyToBootTest : public PlatformTablesTest {
 protected:
  dxesim::PlatformOptions Options() const override {
    dxesim::PlatformOptions options;
    options.ram_top = kRamTop;
    options.ram_above_4g = kRamAbove4GiB;
    return options;
  }
  EFI_ACPI_DESCRIPTION_HEADER* Dsdt() { return Stored("DSDT"); }
  // The FACS the 276-byte FADT points at, and the one the 132-byte FADT points at.
  EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE* Facs(EFI_ACPI_TABLE_VERSION fadtMask) {
    EFI_ACPI_DESCRIPTION_HEADER* fadt = Stored("FACP", fadtMask);
    if (fadt == nullptr) return nullptr;
    return reinterpret_cast<EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE*>(std::uintptr_t(Read<std::uint32_t>(fadt, 36)));
  }
  void ExpectDsdtSettled() {
    EFI_ACPI_DESCRIPTION_HEADER* dsdt = Dsdt();
    ASSERT_NE(dsdt, nullptr);
    EXPECT_TRUE(ChecksumValid(dsdt));
    for (auto mask : {0x02u, 0x10u}) {
      auto* facs = Facs(mask);
      ASSERT_NE(facs, nullptr);
      EXPECT_EQ(std::uint32_t(facs->HardwareSignature), std::uint32_t(dsdt->Checksum)) << mask;
    }
  }
};

TEST_F(ReadyToBootTest, SleepStatesFollowSetup) {
  struct Case {
    const char* what;
    std::optional<std::size_t> setup_size;
    std::uint8_t defaults;
    std::uint16_t state;
    std::uint8_t s4;
    std::uint8_t ss1, ss2, ss3, ss4;
  };
  const Case cases[] = {
      {"no Setup", std::nullopt, 0, 0, 0, 0, 0, 1, 1},
      {"defaults asked for", kSetupSize, 1, 0, 0, 0, 0, 1, 1},
      {"neither S1 nor S3, no S4", kSetupSize, 0, 0, 0, 0, 0, 0, 0},
      {"S1 only", kSetupSize, 0, 1, 1, 1, 0, 0, 1},
      {"S3 only", kSetupSize, 0, 2, 1, 0, 0, 1, 1},
      {"unknown state keeps the defaults, S4 still applies", kSetupSize, 0, 7, 0, 0, 0, 1, 0},
      {"state in the high byte is an unknown state", kSetupSize, 0, 0x0100, 1, 0, 0, 1, 1},
      {"Setup one byte short of S4Enable", 4062, 0, 0, 0, 0, 0, 1, 1},
      {"Setup exactly long enough", 4063, 0, 1, 0, 1, 0, 0, 0},
      {"Setup of one byte", 1, 0, 0, 0, 0, 0, 1, 1},
      {"Setup far longer than the image", 70000, 0, 1, 0, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FreshPlatform();
    InstallDefaultBoard();
    if (c.setup_size) SetSetup(*c.setup_size, c.defaults, c.state, c.s4);
    ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
    SignalReadyToBoot();
    EFI_ACPI_DESCRIPTION_HEADER* dsdt = Dsdt();
    ASSERT_NE(dsdt, nullptr);
    // The board encodes SS1..SS4 as Zero/One.
    EXPECT_EQ(NameData(dsdt, "SS1_", 1), Bytes{c.ss1});
    EXPECT_EQ(NameData(dsdt, "SS2_", 1), Bytes{c.ss2});
    EXPECT_EQ(NameData(dsdt, "SS3_", 1), Bytes{c.ss3});
    EXPECT_EQ(NameData(dsdt, "SS4_", 1), Bytes{c.ss4});
    EXPECT_EQ(NameData(dsdt, "TOPM", 5), kTopmDword);
    // A state switched off loses its sleep package under its own name.
    EXPECT_EQ(HasSegment(dsdt, "_S1_"), c.ss1 != 0);
    EXPECT_EQ(HasSegment(dsdt, "XS1_"), c.ss1 == 0);
    EXPECT_EQ(HasSegment(dsdt, "_S3_"), c.ss3 != 0);
    EXPECT_EQ(HasSegment(dsdt, "XS3_"), c.ss3 == 0);
    EXPECT_EQ(HasSegment(dsdt, "_S4_"), c.ss4 != 0);
    EXPECT_EQ(HasSegment(dsdt, "XS4_"), c.ss4 == 0);
    EXPECT_TRUE(HasSegment(dsdt, "_S0_"));
    EXPECT_TRUE(HasSegment(dsdt, "_S5_"));
    ExpectDsdtSettled();
  }
}

TEST_F(ReadyToBootTest, IntegerEncodingsKeepTheirSize) {
  struct Case {
    const char* what;
    Bytes ss3;           // data object of SS3 (set to 1)
    Bytes ss3_after;
    Bytes ss1;           // data object of SS1 (set to 0)
    Bytes ss1_after;
  };
  const Case cases[] = {
      {"byte", {0x0A, 0x12}, {0x0A, 0x01}, {0x0A, 0x12}, {0x0A, 0x00}},
      {"word", {0x0B, 0x34, 0x12}, {0x0B, 0x01, 0x00}, {0x0B, 0xFF, 0xFF}, {0x0B, 0x00, 0x00}},
      {"dword", {0x0C, 0x78, 0x56, 0x34, 0x12}, {0x0C, 1, 0, 0, 0}, {0x0C, 1, 1, 1, 1}, {0x0C, 0, 0, 0, 0}},
      {"qword", Bytes{0x0E, 9, 9, 9, 9, 9, 9, 9, 9}, Bytes{0x0E, 1, 0, 0, 0, 0, 0, 0, 0},
       Bytes{0x0E, 9, 9, 9, 9, 9, 9, 9, 9}, Bytes{0x0E, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"Zero and One swap", {0x00}, {0x01}, {0x01}, {0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FreshPlatform();
    Bytes aml = Join({NameObject("TOPM", {0x0E, 1, 2, 3, 4, 5, 6, 7, 8}), NameObject("SS4_", {0x01}),
                      NameObject("SS3_", c.ss3), NameObject("SS2_", {0x0A, 0x05}), NameObject("SS1_", c.ss1)});
    InstallBoard(MakeDsdt(aml));
    ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
    SignalReadyToBoot();
    EFI_ACPI_DESCRIPTION_HEADER* dsdt = Dsdt();
    ASSERT_NE(dsdt, nullptr);
    EXPECT_EQ(std::uint32_t(dsdt->Length), sizeof(EFI_ACPI_DESCRIPTION_HEADER) + aml.size());
    EXPECT_EQ(NameData(dsdt, "TOPM", 9), (Bytes{0x0E, 0, 0, 0, 0x30, 0, 0, 0, 0}));
    EXPECT_EQ(NameData(dsdt, "SS3_", c.ss3.size()), c.ss3_after);
    EXPECT_EQ(NameData(dsdt, "SS2_", 2), (Bytes{0x0A, 0x00}));
    EXPECT_EQ(NameData(dsdt, "SS1_", c.ss1.size()), c.ss1_after);
    ExpectDsdtSettled();
  }
}

TEST_F(ReadyToBootTest, PatchingStopsAtTheFirstNameThatCannotBeSet) {
  struct Case {
    const char* what;
    Bytes aml;
  };
  // Each DSDT starts SS2 and SS1 as One: still One afterwards means
  // "not patched".
  const Case cases[] = {
      {"SS3 missing", Join({NameObject("TOPM", {0x0C, 1, 1, 1, 1}), NameObject("SS4_", {0x00}),
                            NameObject("SS2_", {0x01}), NameObject("SS1_", {0x01})})},
      {"SS3 holds Ones", Join({NameObject("TOPM", {0x0C, 1, 1, 1, 1}), NameObject("SS4_", {0x00}),
                               NameObject("SS3_", {0xFF}), NameObject("SS2_", {0x01}), NameObject("SS1_", {0x01})})},
      {"SS3 holds a string", Join({NameObject("TOPM", {0x0C, 1, 1, 1, 1}), NameObject("SS4_", {0x00}),
                                   NameObject("SS3_", {0x0D, 'a', 0}), NameObject("SS2_", {0x01}),
                                   NameObject("SS1_", {0x01})})},
      {"SS3 is a word cut off by the table's end",
       Join({NameObject("TOPM", {0x0C, 1, 1, 1, 1}), NameObject("SS4_", {0x00}), NameObject("SS2_", {0x01}),
             NameObject("SS1_", {0x01}), NameObject("SS3_", {0x0B, 0x12})})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FreshPlatform();
    InstallBoard(MakeDsdt(c.aml));
    ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
    SignalReadyToBoot();
    EFI_ACPI_DESCRIPTION_HEADER* dsdt = Dsdt();
    ASSERT_NE(dsdt, nullptr);
    EXPECT_EQ(NameData(dsdt, "TOPM", 5), kTopmDword);
    EXPECT_EQ(NameData(dsdt, "SS4_", 1), Bytes{0x01});
    EXPECT_EQ(NameData(dsdt, "SS2_", 1), Bytes{0x01});
    EXPECT_EQ(NameData(dsdt, "SS1_", 1), Bytes{0x01});
    ExpectDsdtSettled();
    // The publication still follows.
    EXPECT_NE(Rsdp(), nullptr);
  }
}

TEST_F(ReadyToBootTest, S4EnableTwoCannotGoIntoZeroOrOne) {
  InstallDefaultBoard();
  SetSetup(kSetupSize, 0, 1, 2);
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  SignalReadyToBoot();
  EFI_ACPI_DESCRIPTION_HEADER* dsdt = Dsdt();
  ASSERT_NE(dsdt, nullptr);
  EXPECT_EQ(NameData(dsdt, "TOPM", 5), kTopmDword);
  // SS4 and everything after it stay as the board has them.
  EXPECT_EQ(NameData(dsdt, "SS4_", 1), Bytes{0x01});
  EXPECT_EQ(NameData(dsdt, "SS3_", 1), Bytes{0x01});
  EXPECT_EQ(NameData(dsdt, "SS2_", 1), Bytes{0x00});
  EXPECT_EQ(NameData(dsdt, "SS1_", 1), Bytes{0x00});
  // The packages were already hidden by the choices (S3 off; S1 and S4 on).
  EXPECT_TRUE(HasSegment(dsdt, "XS3_"));
  EXPECT_TRUE(HasSegment(dsdt, "_S1_"));
  EXPECT_TRUE(HasSegment(dsdt, "_S4_"));
  ExpectDsdtSettled();
}

TEST_F(ReadyToBootTest, OnlyTrueNameObjectsArePatched) {
  // SS3 appears first behind two parent prefixes, then as the last segment
  // of a two-segment path, then inside a Store, and only then as a Name
  // with a root prefix.
  const Bytes head = Join({NameObject("TOPM", {0x0C, 1, 1, 1, 1}), NameObject("SS4_", {0x00})});
  const Bytes parents = {0x08, '^', '^', 'S', 'S', '3', '_', 0x0A, 0x55};
  const Bytes twoSegments = {0x08, 0x2E, 'A', 'B', 'C', 'D', 'S', 'S', '3', '_', 0x0A, 0x66};
  const Bytes reference = {0x70, 'S', 'S', '3', '_', 0x60};
  const Bytes rooted = {0x08, '\\', 'S', 'S', '3', '_', 0x0A, 0x77};
  const Bytes tail = Join({NameObject("SS2_", {0x01}), NameObject("SS1_", {0x01})});
  InstallBoard(MakeDsdt(Join({head, parents, twoSegments, reference, rooted, tail})));
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  SignalReadyToBoot();
  const auto* dsdt = reinterpret_cast<const std::uint8_t*>(Dsdt());
  ASSERT_NE(dsdt, nullptr);
  // The integer is the last byte of each part.
  std::size_t end = sizeof(EFI_ACPI_DESCRIPTION_HEADER) + head.size();
  end += parents.size();
  EXPECT_EQ(dsdt[end - 1], 0x55);
  end += twoSegments.size();
  EXPECT_EQ(dsdt[end - 1], 0x66);
  end += reference.size();
  EXPECT_EQ(dsdt[end - 1], 0x60);
  end += rooted.size();
  EXPECT_EQ(dsdt[end - 1], 0x01);
  EXPECT_EQ(NameData(Dsdt(), "SS2_", 1), Bytes{0x00});
  EXPECT_EQ(NameData(Dsdt(), "SS1_", 1), Bytes{0x00});
}

TEST_F(ReadyToBootTest, FadtBootArchitectureAndResetVariable) {
  InstallDefaultBoard();
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  SignalReadyToBoot();
  for (auto mask : {0x02u, 0x10u}) {
    SCOPED_TRACE(mask);
    EFI_ACPI_DESCRIPTION_HEADER* fadt = Stored("FACP", mask);
    ASSERT_NE(fadt, nullptr);
    EXPECT_EQ(Read<std::uint16_t>(fadt, 109), 0u);
    EXPECT_TRUE(ChecksumValid(fadt));
  }
  auto reset = platform().variables().Get(u"AcpiResetVar", kAcpiVariableGuid);
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->attributes, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);
  EXPECT_EQ(reset->data, (Bytes{0x04, 0x18, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0}));
  ExpectDsdtSettled();
}

TEST_F(ReadyToBootTest, ResetVariableFallsBackToTheFixedPm1aControlBlock) {
  InstallDefaultBoard();
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  // Another driver's newest FADT without the extended block.
  Bytes fadt(276, 0);
  std::memcpy(fadt.data(), Stored("FACP", 0x10), 276);
  Write<std::uint32_t>(fadt.data(), 64, 0x0404);
  Write<std::uint64_t>(fadt.data(), 172 + 4, 0);
  ASSERT_EQ(AddTable(fadt, 0x10), EFI_SUCCESS);
  SignalReadyToBoot();
  auto reset = platform().variables().Get(u"AcpiResetVar", kAcpiVariableGuid);
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->data, (Bytes{0x04, 0x04, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0}));
}

// A FADT and a DSDT stored for no ACPI version (Version 1, never published)
// after the platform's are not the tables the operating system gets: the
// fixups go to the published FADTs and DSDT.
TEST_F(ReadyToBootTest, TablesStoredForNoVersionAreNotTheOnesFixedUp) {
  InstallDefaultBoard();
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  EFI_ACPI_DESCRIPTION_HEADER* fadt = Stored("FACP", 0x10);
  EFI_ACPI_DESCRIPTION_HEADER* dsdt = Stored("DSDT", 0x04);
  ASSERT_NE(fadt, nullptr);
  ASSERT_NE(dsdt, nullptr);
  Bytes aside(276, 0);
  std::memcpy(aside.data(), fadt, aside.size());
  Write<std::uint32_t>(aside.data(), 64, 0x0404);
  Write<std::uint64_t>(aside.data(), 172 + 4, 0x0404);
  ASSERT_EQ(AddTable(aside, EFI_ACPI_TABLE_VERSION_NONE), EFI_SUCCESS);
  ASSERT_EQ(AddTable(MakeDsdt({}), EFI_ACPI_TABLE_VERSION_NONE), EFI_SUCCESS);
  SignalReadyToBoot();

  EXPECT_EQ(Read<std::uint16_t>(fadt, 109), 0u);
  EXPECT_TRUE(ChecksumValid(fadt));
  auto reset = platform().variables().Get(u"AcpiResetVar", kAcpiVariableGuid);
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->data, (Bytes{0x04, 0x18, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(HasSegment(dsdt, "XS1_"));
  EXPECT_EQ(NameData(dsdt, "SS3_", 1), Bytes{1});
  EXPECT_TRUE(ChecksumValid(dsdt));
  for (auto mask : {0x02u, 0x10u}) {
    auto* facs = Facs(mask);
    ASSERT_NE(facs, nullptr);
    EXPECT_EQ(std::uint32_t(facs->HardwareSignature), std::uint32_t(dsdt->Checksum)) << mask;
  }
}

TEST_F(ReadyToBootTest, MadtIsRebuiltForTheProcessorsOfTheMoment) {
  InstallBoard(BoardDsdt());
  InstallIoApic(0xFEC00000, 2, 120);
  auto& info = dxesim::standins::InstallProcessorInfo(
      platform(), dxesim::standins::ProcessorInfoRecords(FourProcessors()));
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  const std::uint32_t before = Stored("APIC")->Length;

  std::vector<ProcessorDescription> five = FourProcessors();
  five.push_back({.apic_id = 4});
  info.records() = dxesim::standins::ProcessorInfoRecords(five);
  SignalReadyToBoot();

  EFI_ACPI_DESCRIPTION_HEADER* madt = Stored("APIC");
  ASSERT_NE(madt, nullptr);
  EXPECT_EQ(std::uint32_t(madt->Length), before + 14);
  EXPECT_TRUE(ChecksumValid(madt));
  // What the operating system finds is the rebuilt table.
  const EFI_ACPI_DESCRIPTION_HEADER* published = nullptr;
  for (const auto* t : XsdtTables())
    if (t->Signature == Sig("APIC")) published = t;
  ASSERT_NE(published, nullptr);
  ASSERT_EQ(std::uint32_t(published->Length), std::uint32_t(madt->Length));
  EXPECT_EQ(std::memcmp(published, madt, madt->Length), 0);
}

TEST_F(ReadyToBootTest, MadtOfEachVersionIsRebuiltAtItsLevel) {
  InstallDefaultBoard();
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  Bytes foreign(44, 0);
  std::memcpy(foreign.data(), "APIC", 4);
  Write<std::uint32_t>(foreign.data(), 4, 44);
  foreign[8] = 9;
  for (EFI_ACPI_TABLE_VERSION mask : {0x02u, 0x04u, 0x08u, 0xFFFFFFFEu}) ASSERT_EQ(AddTable(foreign, mask), EFI_SUCCESS);
  SignalReadyToBoot();

  const std::map<EFI_ACPI_TABLE_VERSION, std::uint8_t> revision = {{0x02, 1}, {0x04, 1}, {0x08, 2}, {0x10, 3}};
  int rebuilt = 0;
  for (const StoredTable& t : Store()) {
    if (t.table->Signature != Sig("APIC")) continue;
    SCOPED_TRACE(t.version);
    EXPECT_TRUE(ChecksumValid(t.table));
    if (t.version == 0xFFFFFFFE) {
      // Stored for several versions at once: there is no one level to
      // rebuild it for, so it stays as its driver gave it.
      EXPECT_EQ(std::uint32_t(t.table->Length), 44u);
      EXPECT_EQ(int(t.table->Revision), 9);
      continue;
    }
    ++rebuilt;
    EXPECT_EQ(int(t.table->Revision), int(revision.at(t.version)));
    EXPECT_EQ(Text(&t.table->CreatorId, 4), "ZEB ");
    EXPECT_EQ(Text(t.table->OemId, 6), "_KEWO_");
    EXPECT_GT(std::uint32_t(t.table->Length), 44u);
  }
  EXPECT_EQ(rebuilt, 4);
}

TEST_F(ReadyToBootTest, FailedMadtRebuildKeepsTheOldTableAndStopsTheFixups) {
  InstallDefaultBoard();
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  EFI_ACPI_DESCRIPTION_HEADER* madt = Stored("APIC");
  ASSERT_NE(madt, nullptr);
  const Bytes madtBefore(reinterpret_cast<const std::uint8_t*>(madt),
                         reinterpret_cast<const std::uint8_t*>(madt) + madt->Length);
  const void* rsdpBefore = Rsdp();

  platform().memory().FailAllocationsOfType(EfiBootServicesData);
  SignalReadyToBoot();
  platform().memory().ClearInjectedFailures();

  EFI_ACPI_DESCRIPTION_HEADER* after = Stored("APIC");
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(Bytes(reinterpret_cast<const std::uint8_t*>(after),
                  reinterpret_cast<const std::uint8_t*>(after) + after->Length),
            madtBefore);
  // No patches, no publication.
  EXPECT_TRUE(HasSegment(Dsdt(), "_S1_"));
  EXPECT_EQ(NameData(Dsdt(), "TOPM", 5), (Bytes{0x0C, 0, 0, 0, 0x40}));
  EXPECT_FALSE(platform().variables().Get(u"AcpiResetVar", kAcpiVariableGuid));
  EXPECT_EQ(Rsdp(), rsdpBefore);
  // Changes are not published at once either: the final publication never happened.
  Bytes ssdt(40, 0);
  std::memcpy(ssdt.data(), "SSDT", 4);
  Write<std::uint32_t>(ssdt.data(), 4, 40);
  ASSERT_EQ(AddTable(ssdt, 0xFFFFFFFE), EFI_SUCCESS);
  EXPECT_EQ(Rsdp(), rsdpBefore);
  for (const auto& f : TakeFaults()) ADD_FAILURE() << f.image << ": " << f.service << ": " << f.message;
}

TEST_F(ReadyToBootTest, AfterTheFinalPublicationEveryChangeIsPublished) {
  InstallDefaultBoard();
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  SignalReadyToBoot();
  const void* rsdpAfterReadyToBoot = Rsdp();
  ASSERT_NE(rsdpAfterReadyToBoot, nullptr);
  Bytes ssdt(40, 0);
  std::memcpy(ssdt.data(), "SSDT", 4);
  Write<std::uint32_t>(ssdt.data(), 4, 40);
  std::memcpy(ssdt.data() + 16, "LateTabl", 8);
  ASSERT_EQ(AddTable(ssdt, 0xFFFFFFFE), EFI_SUCCESS);
  bool listed = false;
  for (const auto* t : XsdtTables()) listed |= t->Signature == Sig("SSDT") && Text(&t->OemTableId, 8) == "LateTabl";
  EXPECT_TRUE(listed);
}

TEST_F(ReadyToBootTest, SecondRunKeepsTheTablesConsistent) {
  InstallDefaultBoard();
  SetSetup(kSetupSize, 0, 0, 0);
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  SignalReadyToBoot();
  const std::uint32_t madtLength = Stored("APIC")->Length;
  SignalReadyToBoot();
  EFI_ACPI_DESCRIPTION_HEADER* dsdt = Dsdt();
  EXPECT_TRUE(HasSegment(dsdt, "XS1_"));
  EXPECT_TRUE(HasSegment(dsdt, "XS3_"));
  EXPECT_TRUE(HasSegment(dsdt, "XS4_"));
  EXPECT_EQ(NameData(dsdt, "SS3_", 1), Bytes{0x00});
  EXPECT_EQ(std::uint32_t(Stored("APIC")->Length), madtLength);
  ExpectDsdtSettled();
  for (const auto* t : XsdtTables()) EXPECT_TRUE(ChecksumValid(t)) << Text(&t->Signature, 4);
}


// --- DSDT patches that change only what they mean to ------------------------------

// Package (4) { One, Zero, Zero, Zero }
const Bytes kSleepPackage = {0x12, 0x06, 0x04, 0x01, 0x00, 0x00, 0x00};
// Name (TOPM, 0x01010101), then SS4 .. SS1 as One.
const Bytes kIntegers = Join({NameObject("TOPM", {0x0C, 1, 1, 1, 1}), NameObject("SS4_", {0x01}),
                              NameObject("SS3_", {0x01}), NameObject("SS2_", {0x01}), NameObject("SS1_", {0x01})});
// The same with every state switched off and TOPM from the machine.
const Bytes kIntegersAllOff = Join({NameObject("TOPM", kTopmDword), NameObject("SS4_", {0x00}),
                                    NameObject("SS3_", {0x00}), NameObject("SS2_", {0x00}),
                                    NameObject("SS1_", {0x00})});

Bytes TableBytes(const EFI_ACPI_DESCRIPTION_HEADER* table) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(table);
  return Bytes(bytes, bytes + table->Length);
}
Bytes AmlOf(const EFI_ACPI_DESCRIPTION_HEADER* table) {
  Bytes all = TableBytes(table);
  return Bytes(all.begin() + sizeof(EFI_ACPI_DESCRIPTION_HEADER), all.end());
}
Bytes WithRevision(Bytes table, std::uint8_t revision) {
  table[8] = revision;
  return table;
}

// What an operating system reads through one root table: the DSDT and the
// FACS its FADT names.
struct PublishedPair {
  const EFI_ACPI_DESCRIPTION_HEADER* dsdt = nullptr;
  const EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE* facs = nullptr;
};

class DsdtPatchTest : public ReadyToBootTest {
 protected:
  PublishedPair Published(bool viaXsdt) {
    const void* rsdp = Rsdp();
    if (rsdp == nullptr) return {};
    std::vector<std::uint64_t> entries;
    if (viaXsdt) {
      for (const auto* t : XsdtTables()) entries.push_back(std::uintptr_t(t));
    } else {
      const auto* rsdt = reinterpret_cast<const EFI_ACPI_DESCRIPTION_HEADER*>(
          std::uintptr_t(Read<std::uint32_t>(rsdp, offsetof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER, RsdtAddress))));
      for (std::size_t offset = sizeof(EFI_ACPI_DESCRIPTION_HEADER); offset + 4 <= rsdt->Length; offset += 4)
        entries.push_back(Read<std::uint32_t>(rsdt, offset));
    }
    for (std::uint64_t address : entries) {
      const auto* fadt = reinterpret_cast<const EFI_ACPI_DESCRIPTION_HEADER*>(std::uintptr_t(address));
      if (fadt->Signature != Sig("FACP")) continue;
      std::uint64_t dsdt = viaXsdt ? Read<std::uint64_t>(fadt, 140) : Read<std::uint32_t>(fadt, 40);
      return {reinterpret_cast<const EFI_ACPI_DESCRIPTION_HEADER*>(std::uintptr_t(dsdt)),
              reinterpret_cast<const EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE*>(
                  std::uintptr_t(Read<std::uint32_t>(fadt, 36)))};
    }
    return {};
  }
  // Each tree's DSDT is the stored one byte for byte, its checksum holds and
  // its FACS carries that checksum.
  void ExpectPublishedAsStored(const EFI_ACPI_DESCRIPTION_HEADER* stored, bool viaXsdt) {
    SCOPED_TRACE(viaXsdt ? "XSDT" : "RSDT");
    PublishedPair published = Published(viaXsdt);
    ASSERT_NE(published.dsdt, nullptr);
    ASSERT_NE(published.facs, nullptr);
    EXPECT_EQ(TableBytes(published.dsdt), TableBytes(stored));
    EXPECT_TRUE(ChecksumValid(published.dsdt));
    EXPECT_EQ(std::uint32_t(published.facs->HardwareSignature), std::uint32_t(published.dsdt->Checksum));
  }
};

// A sleep package is hidden only where it is a Name object. Its four bytes
// met earlier in a string, in a reference (CondRefOf (\_S1)), as the last
// segment of a longer path or behind two parent prefixes stay as they are;
// a DSDT with no such Name object loses no bytes at all.
TEST_F(DsdtPatchTest, OnlyNameObjectsOfSleepPackagesAreHidden) {
  const Bytes lookalikes = Join({
      NameObject("MSG_", {0x0D, '_', 'S', '3', '_', ' ', '_', 'S', '1', '_', 0x00}),
      {0x14, 0x0F, 'H', 'A', 'S', '1', 0x00, 0xA4, 0x5B, 0x12, '\\', '_', 'S', '1', '_', 0x00},
      {0x08, 0x2F, 0x02, '_', 'S', 'B', '_', '_', 'S', '4', '_', 0x0A, 0x07},
      {0x08, '^', '^', '_', 'S', '3', '_', 0x0A, 0x03},
  });
  const Bytes packages = Join({NameObject("_S1_", kSleepPackage), Bytes{0x08, '\\', '_', 'S', '3', '_'},
                               kSleepPackage, NameObject("_S4_", kSleepPackage)});
  const Bytes hidden = Join({NameObject("XS1_", kSleepPackage), Bytes{0x08, '\\', 'X', 'S', '3', '_'},
                             kSleepPackage, NameObject("XS4_", kSleepPackage)});
  struct Case {
    const char* what;
    Bytes aml;
    Bytes expected;
  };
  const Case cases[] = {
      {"packages behind their lookalikes", Join({lookalikes, kIntegers, packages}),
       Join({lookalikes, kIntegersAllOff, hidden})},
      {"no package is a Name object", Join({lookalikes, kIntegers}), Join({lookalikes, kIntegersAllOff})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FreshPlatform();
    InstallBoard(MakeDsdt(c.aml));
    SetSetup(kSetupSize, 0, 0, 0);
    ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
    SignalReadyToBoot();
    EXPECT_EQ(AmlOf(Dsdt()), c.expected);
    ExpectPublishedAsStored(Dsdt(), true);
    ExpectPublishedAsStored(Dsdt(), false);
  }
}

// A failed integer ends the integer patching of its own DSDT only: the
// other DSDT gets its hidden packages and every integer, whichever of the
// two fails. (SS4 as One cannot take S4Enable 2.)
TEST_F(DsdtPatchTest, IntegerFailureEndsOnlyThatDsdtsPatches) {
  const Bytes packages =
      Join({NameObject("_S1_", kSleepPackage), NameObject("_S3_", kSleepPackage), NameObject("_S4_", kSleepPackage)});
  const Bytes hidden =
      Join({NameObject("XS1_", kSleepPackage), NameObject("XS3_", kSleepPackage), NameObject("_S4_", kSleepPackage)});
  const Bytes failing = Join({kIntegers, packages});
  const Bytes failed = Join({NameObject("TOPM", kTopmDword), NameObject("SS4_", {0x01}), NameObject("SS3_", {0x01}),
                             NameObject("SS2_", {0x01}), NameObject("SS1_", {0x01}), hidden});
  const Bytes byteSs4 = Join({NameObject("TOPM", {0x0C, 1, 1, 1, 1}), NameObject("SS4_", {0x0A, 0x01}),
                              NameObject("SS3_", {0x01}), NameObject("SS2_", {0x01}), NameObject("SS1_", {0x01}),
                              packages});
  const Bytes patched = Join({NameObject("TOPM", kTopmDword), NameObject("SS4_", {0x0A, 0x02}),
                              NameObject("SS3_", {0x00}), NameObject("SS2_", {0x00}), NameObject("SS1_", {0x00}),
                              hidden});
  struct Case {
    const char* what;
    Bytes newest, acpi10;
    Bytes newestAfter, acpi10After;
  };
  const Case cases[] = {
      {"the newest DSDT fails", failing, byteSs4, failed, patched},
      {"the ACPI 1.0 DSDT fails", byteSs4, failing, patched, failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FreshPlatform();
    InstallBoard(MakeDsdt(c.newest));
    SetSetup(kSetupSize, 0, 0, 2);
    ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
    ASSERT_EQ(AddTable(WithRevision(MakeDsdt(c.acpi10), 1), EFI_ACPI_TABLE_VERSION_1_0B), EFI_SUCCESS);
    SignalReadyToBoot();
    EFI_ACPI_DESCRIPTION_HEADER* newest = Stored("DSDT", 0x04);
    EFI_ACPI_DESCRIPTION_HEADER* acpi10 = Stored("DSDT", 0x02);
    ASSERT_NE(newest, nullptr);
    ASSERT_NE(acpi10, nullptr);
    EXPECT_EQ(AmlOf(newest), c.newestAfter);
    EXPECT_EQ(AmlOf(acpi10), c.acpi10After);
    // Each FACS carries the checksum of the DSDT published beside it.
    ExpectPublishedAsStored(newest, true);
    ExpectPublishedAsStored(acpi10, false);
  }
}

// A second ready to boot (another boot attempt) hides nothing more and
// changes no byte: the first run's hidden packages are not looked for again,
// so the next bytes that look like a Name object of theirs (here inside a
// buffer) are left alone. A DSDT added after the first run is patched by the
// next one.
TEST_F(DsdtPatchTest, SecondReadyToBootChangesNothingTheFirstDidNot) {
  const Bytes lookalikeNames = {0x08, 0x11, 0x0D, 0x0A, 0x0B, 0x08, '_', 'S', '3', '_', 0x08, '_', 'S', '1', '_', 0x00};
  const Bytes aml = Join({kIntegers, NameObject("_S1_", kSleepPackage), NameObject("_S3_", kSleepPackage),
                          NameObject("_S4_", kSleepPackage), NameObject("BUF_", lookalikeNames)});
  InstallBoard(MakeDsdt(aml));
  SetSetup(kSetupSize, 0, 0, 0);
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  SignalReadyToBoot();
  const Bytes first = TableBytes(Dsdt());
  EXPECT_EQ(AmlOf(Dsdt()),
            Join({kIntegersAllOff, NameObject("XS1_", kSleepPackage), NameObject("XS3_", kSleepPackage),
                  NameObject("XS4_", kSleepPackage), NameObject("BUF_", lookalikeNames)}));
  SignalReadyToBoot();
  EXPECT_EQ(TableBytes(Dsdt()), first);
  ExpectPublishedAsStored(Dsdt(), true);
  ExpectPublishedAsStored(Dsdt(), false);

  ASSERT_EQ(AddTable(MakeDsdt(Join({kIntegers, NameObject("_S3_", kSleepPackage)})), 0x04), EFI_SUCCESS);
  SignalReadyToBoot();
  EXPECT_EQ(AmlOf(Dsdt()), Join({kIntegersAllOff, NameObject("XS3_", kSleepPackage)}));
  ExpectPublishedAsStored(Dsdt(), true);
}

// A DSDT whose Length field was enlarged in place past its stored copy is
// patched and summed within the copy, and its Length cut back to it: the
// table the operating system gets is the stored one, checksum and FACS
// hardware signatures included.
TEST_F(DsdtPatchTest, LengthPastTheStoredCopyIsCutBack) {
  InstallDefaultBoard();
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  EFI_ACPI_DESCRIPTION_HEADER* dsdt = Dsdt();
  ASSERT_NE(dsdt, nullptr);
  const std::uint32_t length = dsdt->Length;
  dsdt->Length = length + 0x1000;
  SignalReadyToBoot();
  EXPECT_EQ(std::uint32_t(dsdt->Length), length);
  EXPECT_TRUE(ChecksumValid(dsdt));
  EXPECT_EQ(NameData(dsdt, "TOPM", 5), kTopmDword);
  ExpectPublishedAsStored(dsdt, true);
  ExpectPublishedAsStored(dsdt, false);
}

// Names at the very end of a table: a Name with no data object left, an
// integer cut off, a segment cut off. Nothing past the table is read or
// written (the bytes of its pages behind it stay as they were) and the
// checksum still holds.
TEST_F(DsdtPatchTest, NamesAtTheEndOfTheTable) {
  const Bytes head = Join({NameObject("TOPM", {0x0C, 1, 1, 1, 1}), NameObject("SS4_", {0x01}),
                           NameObject("SS3_", {0x01}), NameObject("SS2_", {0x01})});
  const Bytes headAfter = Join({NameObject("TOPM", kTopmDword), NameObject("SS4_", {0x00}),
                                NameObject("SS3_", {0x00}), NameObject("SS2_", {0x00})});
  struct Case {
    const char* what;
    Bytes tail, tailAfter;
  };
  const Case cases[] = {
      {"SS1 with no data object", {0x08, 'S', 'S', '1', '_'}, {0x08, 'S', 'S', '1', '_'}},
      {"SS1 as a QWord cut off", {0x08, 'S', 'S', '1', '_', 0x0E, 0x05, 0x05},
       {0x08, 'S', 'S', '1', '_', 0x0E, 0x05, 0x05}},
      {"SS1 segment cut off", {0x08, 'S', 'S', '1'}, {0x08, 'S', 'S', '1'}},
      {"sleep package name with nothing behind it", {0x08, '_', 'S', '3', '_'}, {0x08, 'X', 'S', '3', '_'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FreshPlatform();
    InstallBoard(MakeDsdt(Join({head, c.tail})));
    SetSetup(kSetupSize, 0, 0, 0);
    ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
    EFI_ACPI_DESCRIPTION_HEADER* dsdt = Dsdt();
    ASSERT_NE(dsdt, nullptr);
    const auto* end = reinterpret_cast<const std::uint8_t*>(dsdt) + dsdt->Length;
    const std::size_t behind = EFI_PAGE_SIZE - (std::uintptr_t(end) & (EFI_PAGE_SIZE - 1));
    const Bytes behindBefore(end, end + behind);
    SignalReadyToBoot();
    EXPECT_EQ(AmlOf(dsdt), Join({headAfter, c.tailAfter}));
    EXPECT_EQ(Bytes(end, end + behind), behindBefore);
    ExpectPublishedAsStored(dsdt, true);
  }
}

// --- TOPM from the memory map --------------------------------------------------------

// A memory map of the test's making, for layouts the simulated RAM cannot
// take (memory above 4 GiB, ranges across it, device windows above RAM).
struct FakeMemoryMap {
  static inline std::vector<EFI_MEMORY_DESCRIPTOR> ranges;
  static inline UINTN descriptorSize = sizeof(EFI_MEMORY_DESCRIPTOR);
  static inline EFI_STATUS failure = EFI_SUCCESS;

  static EFI_STATUS EFIAPI Get(UINTN* size, EFI_MEMORY_DESCRIPTOR* map, UINTN* key, UINTN* descriptor,
                               UINT32* version) {
    if (failure != EFI_SUCCESS) return failure;
    const UINTN needed = ranges.size() * descriptorSize;
    *descriptor = descriptorSize;
    *version = EFI_MEMORY_DESCRIPTOR_VERSION;
    if (*size < needed) {
      *size = needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    auto* out = reinterpret_cast<std::uint8_t*>(map);
    std::memset(out, 0x5A, needed);
    for (std::size_t i = 0; i < ranges.size(); ++i)
      std::memcpy(out + i * descriptorSize, &ranges[i], sizeof(ranges[i]));
    *size = needed;
    *key = 1;
    return EFI_SUCCESS;
  }
};

EFI_MEMORY_DESCRIPTOR Range(EFI_MEMORY_TYPE type, std::uint64_t start, std::uint64_t end) {
  return {std::uint32_t(type), 0, start, 0, (end - start) >> EFI_PAGE_SHIFT, 0};
}

// TOPM is the end of the highest range of system memory below 4 GiB: RAM
// above 4 GiB, reserved ranges, device windows and types the firmware does
// not know do not count, firmware and ACPI memory does; a range across
// 4 GiB counts up to it (the highest 32-bit address in TOPM). Without an
// answer from the map TOPM keeps the board's value and the sleep names are
// still set.
TEST_F(DsdtPatchTest, TopmIsTheTopOfSystemMemoryBelow4GiB) {
  constexpr std::uint64_t kGiB = 0x40000000;
  struct Case {
    const char* what;
    std::vector<EFI_MEMORY_DESCRIPTOR> ranges;
    UINTN descriptorSize;
    EFI_STATUS failure;
    Bytes topm;
  };
  const std::vector<EFI_MEMORY_DESCRIPTOR> split = {
      Range(EfiConventionalMemory, 0x1000, 0xA0000), Range(EfiReservedMemoryType, 0xE0000, 0x100000),
      Range(EfiConventionalMemory, 0x100000, 0x2F000000), Range(EfiBootServicesData, 0x2F000000, 0x2FF00000),
      Range(EfiACPIMemoryNVS, 0x2FF00000, 0x2FFF0000), Range(EfiRuntimeServicesData, 0x2FFF0000, 0x30000000),
      Range(EfiReservedMemoryType, 0x30000000, 0x30800000), Range(EfiMemoryMappedIO, 0xE0000000, 0xF0000000),
      Range(EfiMemoryMappedIO, 0xFEC00000, 0xFEC01000), Range(EFI_MEMORY_TYPE(0x80000001), 0x31000000, 0x32000000),
      Range(EfiConventionalMemory, 4 * kGiB, 12 * kGiB)};
  const Case cases[] = {
      {"RAM below and above 4 GiB, device windows and reserved ranges", split, sizeof(EFI_MEMORY_DESCRIPTOR),
       EFI_SUCCESS, kTopmDword},
      {"descriptors larger than the structure", split, sizeof(EFI_MEMORY_DESCRIPTOR) + 24, EFI_SUCCESS, kTopmDword},
      {"ACPI reclaim memory highest", {Range(EfiConventionalMemory, 0x100000, 0x2F000000),
                                       Range(EfiACPIReclaimMemory, 0x2F000000, 0x2F010000)},
       sizeof(EFI_MEMORY_DESCRIPTOR), EFI_SUCCESS, {0x0C, 0x00, 0x00, 0x01, 0x2F}},
      {"RAM across 4 GiB", {Range(EfiConventionalMemory, 0x100000, 0x2F000000),
                            Range(EfiConventionalMemory, 3 * kGiB, 5 * kGiB)},
       sizeof(EFI_MEMORY_DESCRIPTOR), EFI_SUCCESS, {0x0C, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"no RAM below 4 GiB", {Range(EfiConventionalMemory, 4 * kGiB, 8 * kGiB)}, sizeof(EFI_MEMORY_DESCRIPTOR),
       EFI_SUCCESS, {0x0C, 1, 1, 1, 1}},
      {"map unreadable", {}, sizeof(EFI_MEMORY_DESCRIPTOR), EFI_DEVICE_ERROR, {0x0C, 1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FreshPlatform();
    InstallBoard(MakeDsdt(kIntegers));
    SetSetup(kSetupSize, 0, 0, 0);
    ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
    FakeMemoryMap::ranges = c.ranges;
    FakeMemoryMap::descriptorSize = c.descriptorSize;
    FakeMemoryMap::failure = c.failure;
    bs()->GetMemoryMap = &FakeMemoryMap::Get;
    SignalReadyToBoot();
    EXPECT_EQ(NameData(Dsdt(), "TOPM", 5), c.topm);
    EXPECT_EQ(NameData(Dsdt(), "SS4_", 1), Bytes{0x00});
    EXPECT_EQ(NameData(Dsdt(), "SS1_", 1), Bytes{0x00});
    ExpectPublishedAsStored(Dsdt(), true);
  }
}

}  // namespace
}  // namespace platform_tables_testing

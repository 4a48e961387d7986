// Driver start: the store's built-in tables, their headers, the FACS pair,
// the FADT and DSDT links, the DSDT copy and the PCD call.
#include <gtest/gtest.h>

#include "acpi/facs.h"
#include "acpi/fadt.h"
#include "dxesim/memory.h"
#include "dxesim/standins/board_acpi_data.h"
#include "dxesim/standins/pcd.h"
#include "tables_fixture.h"

namespace platform_tables_testing {
namespace {

using Facs = EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE;
using Fadt = EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE;

class BuiltInTablesTest : public PlatformTablesTest {};

TEST_F(BuiltInTablesTest, StoreHoldsTheBuiltInTablesInOrder) {
  InstallDefaultBoard();
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  std::vector<StoredTable> store = Store();
  // Only a lower bound, because a board may add tables after the built-in ones. It must stop the
  // test, since the loop indexes the first five entries.
  ASSERT_GE(store.size(), 5u);
  // A length of 0 means it is not compared: the DSDT and the APIC table vary with the board. The
  // two FACP entries differ only in version and length.
  const struct {
    const char* signature;
    EFI_ACPI_TABLE_VERSION version;
    std::uint32_t length;
  } expected[] = {{"FACP", 0x02, 132}, {"FACP", 0x10, 276}, {"DSDT", 0x04, 0}, {"APIC", 0x10, 0}, {"FPDT", 0x10, 68}};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Text(&store[i].table->Signature, 4), expected[i].signature);
    EXPECT_EQ(store[i].version, expected[i].version);
    if (expected[i].length != 0) EXPECT_EQ(std::uint32_t(store[i].table->Length), expected[i].length);
    EXPECT_TRUE(ChecksumValid(store[i].table));
  }
}

TEST_F(BuiltInTablesTest, HeadersCarryTheDefaultsAndTheDsdtKeepsItsOwnRevisions) {
  InstallDefaultBoard();
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  const struct {
    const char* signature;
    EFI_ACPI_TABLE_VERSION mask;
    std::uint8_t revision;
  } cases[] = {{"FACP", 0x02, 2}, {"FACP", 0x10, 6}, {"APIC", 0x10, 3}, {"FPDT", 0x10, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.signature) + " " + std::to_string(c.mask));
    // Stored takes a reference to a five-character array, which a pointer from the case list
    // cannot bind to. Copying four letters into a zeroed array keeps the terminator.
    char signature[5] = {};
    std::memcpy(signature, c.signature, 4);
    // The version mask is needed to pick one of the two FACP tables; the signature alone fits
    // both.
    EFI_ACPI_DESCRIPTION_HEADER* table = Stored(reinterpret_cast<const char(&)[5]>(signature), c.mask);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(int(table->Revision), int(c.revision));
    EXPECT_EQ(Text(table->OemId, 6), "_KEWO_");
    EXPECT_EQ(Text(&table->OemTableId, 8), "Notebook");
    EXPECT_EQ(std::uint32_t(table->OemRevision), 0x01072009u);
    EXPECT_EQ(Text(&table->CreatorId, 4), "ZEB ");
    EXPECT_EQ(std::uint32_t(table->CreatorRevision), 0x00010013u);
  }
}

TEST_F(BuiltInTablesTest, RootTableHeadersComeFromTheSameDefaults) {
  InstallDefaultBoard();
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  const void* rsdp = Rsdp();
  ASSERT_NE(rsdp, nullptr);
  // The RSDP holds the 32-bit RSDT address at offset 16 and the 64-bit XSDT address at offset 24.
  // The two root tables share their defaults except for the creator ID.
  const struct {
    const char* creator;
    std::uint64_t address;
  } roots[] = {{"MSFT", Read<std::uint32_t>(rsdp, 16)}, {"ZEB ", Read<std::uint64_t>(rsdp, 24)}};
  for (const auto& root : roots) {
    SCOPED_TRACE(root.creator);
    const auto* table = reinterpret_cast<const EFI_ACPI_DESCRIPTION_HEADER*>(std::uintptr_t(root.address));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(int(table->Revision), 1);
    EXPECT_EQ(Text(table->OemId, 6), "_KEWO_");
    EXPECT_EQ(Text(&table->OemTableId, 8), "Notebook");
    EXPECT_EQ(std::uint32_t(table->OemRevision), 0x01072009u);
    EXPECT_EQ(Text(&table->CreatorId, 4), root.creator);
    EXPECT_EQ(std::uint32_t(table->CreatorRevision), 0x00010013u);
  }
}

TEST_F(BuiltInTablesTest, DsdtCopyGetsTheOemIdentityOnly) {
  InstallBoard(MakeDsdt(NameObject("SS1_", {0x00})));
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  EFI_ACPI_DESCRIPTION_HEADER* dsdt = Stored("DSDT");
  ASSERT_NE(dsdt, nullptr);
  EXPECT_EQ(Text(dsdt->OemId, 6), "_KEWO_");
  EXPECT_EQ(Text(&dsdt->OemTableId, 8), "Notebook");
  EXPECT_EQ(int(dsdt->Revision), 2);
  // The fields from here on come from the board's own DSDT header. The driver must leave them
  // alone and replace just the two OEM identifiers.
  EXPECT_EQ(std::uint32_t(dsdt->OemRevision), 0x1234u);
  EXPECT_EQ(Text(&dsdt->CreatorId, 4), "INTL");
  EXPECT_EQ(std::uint32_t(dsdt->CreatorRevision), 0x20200925u);
  EXPECT_TRUE(ChecksumValid(dsdt));
}

TEST_F(BuiltInTablesTest, DsdtChecksumIsRecomputedAndCopyLivesInPagesBelow4GiB) {
  // One page exactly and one byte more: 4096 stays in a single page, 4097 has to round up to 8192.
  for (std::uint32_t length : {4096u, 4097u}) {
    SCOPED_TRACE(length);
    FreshPlatform();
    // The header's size is taken off the filler, so that the whole table has exactly the wanted
    // length.
    Bytes dsdt = MakeDsdt(Bytes(length - sizeof(EFI_ACPI_DESCRIPTION_HEADER), 0xA3));
    // Byte 9 of the header is the checksum. XOR with a nonzero value always changes it, so the
    // byte sum can no longer be zero.
    dsdt[9] ^= 0x5A;  // a wrong checksum in the board's image
    InstallBoard(dsdt);
    ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
    EFI_ACPI_DESCRIPTION_HEADER* copy = Stored("DSDT");
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(ChecksumValid(copy));
    auto allocation = AllocationHolding(std::uint64_t(reinterpret_cast<std::uintptr_t>(copy)), length);
    ASSERT_TRUE(allocation);
    EXPECT_FALSE(allocation->pool);
    EXPECT_EQ(allocation->type, EfiBootServicesData);
    // The table begins at the start of its pages, with nothing placed before it.
    EXPECT_EQ(allocation->address, reinterpret_cast<std::uintptr_t>(copy));
    EXPECT_EQ(allocation->size, length == 4096 ? 4096u : 8192u);
  }
}

TEST_F(BuiltInTablesTest, FadtsLinkToTheFacsPairAndTheStoredDsdt) {
  InstallDefaultBoard();
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  auto* fadt10 = reinterpret_cast<Fadt*>(Stored("FACP", 0x02));
  auto* fadt20 = reinterpret_cast<Fadt*>(Stored("FACP", 0x10));
  EFI_ACPI_DESCRIPTION_HEADER* dsdt = Stored("DSDT");
  ASSERT_TRUE(fadt10 && fadt20 && dsdt);
  // The short FADT has room for a 32-bit address only. Comparing the 64-bit X_DSDT with the same
  // value also shows that its upper half is zero.
  const auto dsdtAddress = std::uint32_t(reinterpret_cast<std::uintptr_t>(dsdt));
  EXPECT_EQ(std::uint32_t(fadt10->DSDT), dsdtAddress);
  EXPECT_EQ(std::uint32_t(fadt20->DSDT), dsdtAddress);
  EXPECT_EQ(std::uint64_t(fadt20->X_DSDT), dsdtAddress);
  EXPECT_EQ(std::uint64_t(fadt20->X_FIRMWARE_CTRL), 0u);
  // The pair is contiguous: the FACS of the full FADT starts 64 bytes after that of the short one.
  EXPECT_EQ(std::uint32_t(fadt20->FIRMWARE_CTRL), fadt10->FIRMWARE_CTRL + EFI_ACPI_FACS_LENGTH);

  auto* facs10 = reinterpret_cast<Facs*>(std::uintptr_t(fadt10->FIRMWARE_CTRL));
  auto* facs20 = reinterpret_cast<Facs*>(std::uintptr_t(fadt20->FIRMWARE_CTRL));
  for (auto [facs, version] : {std::pair{facs10, 0}, std::pair{facs20, 2}}) {
    SCOPED_TRACE(version);
    // ACPI requires a FACS to be aligned to 64 bytes.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(facs) % 64, 0u);
    EXPECT_EQ(Text(&facs->Signature, 4), "FACS");
    EXPECT_EQ(std::uint32_t(facs->Length), 64u);
    EXPECT_EQ(int(facs->Version), version);
    EXPECT_EQ(std::uint32_t(facs->Flags), 0u);
    EXPECT_EQ(std::uint32_t(facs->HardwareSignature), 0u);
  }
  // Both FACS lie in one ACPI NVS block below 4 GiB: pool comes from RAM
  // above 4 GiB, so the block of two FACS plus alignment room is the page
  // below 4 GiB that takes the pool block's place.
  auto block = AllocationHolding(fadt10->FIRMWARE_CTRL, 128);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->type, EfiACPIMemoryNVS);
  EXPECT_FALSE(block->pool);
  EXPECT_EQ(block->size, EFI_PAGE_SIZE);
  EXPECT_LT(block->address, 0x100000000u);
  // Alignment may use up at most 64 bytes at the start of the block, so both structures end by
  // offset 64 + 128 = 192.
  EXPECT_LE(fadt10->FIRMWARE_CTRL, block->address + 64);
}

TEST_F(BuiltInTablesTest, FadtFieldsOfBothForms) {
  InstallDefaultBoard();
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  auto* fadt10 = Stored("FACP", 0x02);
  auto* fadt20 = Stored("FACP", 0x10);
  ASSERT_TRUE(fadt10 && fadt20);
  // (offset, width, value) read from the stored bytes, so that a layout
  // error shows as a wrong offset.
  const struct {
    // These offsets exist in both forms. The last one, 128, still lies within the 132 bytes of the
    // short table.
    std::size_t offset, width;
    std::uint64_t value;
  } common[] = {{45, 1, 2},        {46, 2, 9},        {48, 4, 0xB2},     {52, 1, 0xA0},  {53, 1, 0xA1},
                {56, 4, 0x1800},   {64, 4, 0x1804},   {72, 4, 0x1850},   {76, 4, 0x1808}, {80, 4, 0x1880},
                {88, 1, 4},        {89, 1, 2},        {90, 1, 1},        {91, 1, 4},     {92, 1, 0x20},
                {94, 1, 0x10},     {96, 2, 101},      {98, 2, 1001},     {100, 2, 1024}, {102, 2, 16},
                {106, 1, 0x0D},    {108, 1, 0x32},    {109, 2, 3},       {116, 1, 1},    {117, 1, 8},
                {120, 8, 0xCF9},   {128, 1, 6}};
  // Starting from zero and copying only the field's bytes gives a zero-extended little-endian
  // value for widths of 1, 2, 4 and 8.
  auto value = [](const void* table, std::size_t offset, std::size_t width) {
    std::uint64_t v = 0;
    std::memcpy(&v, static_cast<const std::uint8_t*>(table) + offset, width);
    return v;
  };
  for (const auto& f : common) {
    SCOPED_TRACE(f.offset);
    EXPECT_EQ(value(fadt10, f.offset, f.width), f.value);
    EXPECT_EQ(value(fadt20, f.offset, f.width), f.value);
  }
  EXPECT_EQ(value(fadt10, 112, 4), 0x0003C6A5u);
  // The two flag words differ in bit 21 alone, which is set only in the full form: 0x0003C6A5 +
  // 0x00200000 = 0x0023C6A5.
  EXPECT_EQ(value(fadt20, 112, 4), 0x0023C6A5u);
  // Generic Address Structures of the full form: space, width, offset, access, address.
  const struct {
    // Each structure takes 12 bytes, hence the steps of 12. Unused blocks have width and address 0
    // but still carry the I/O space ID and an access size. Used ones repeat the 32-bit addresses
    // above, such as 0x1804 at offsets 64 and 172.
    std::size_t offset;
    std::uint8_t width, access;
    std::uint64_t address;
  } gas[] = {{148, 32, 2, 0x1800}, {160, 0, 2, 0}, {172, 16, 2, 0x1804}, {184, 0, 2, 0},
             {196, 8, 1, 0x1850},  {208, 32, 3, 0x1808}, {220, 128, 1, 0x1880}, {232, 0, 1, 0}};
  for (const auto& g : gas) {
    SCOPED_TRACE(g.offset);
    EXPECT_EQ(value(fadt20, g.offset, 1), 1u);
    EXPECT_EQ(value(fadt20, g.offset + 1, 1), g.width);
    EXPECT_EQ(value(fadt20, g.offset + 2, 1), 0u);
    EXPECT_EQ(value(fadt20, g.offset + 3, 1), g.access);
    EXPECT_EQ(value(fadt20, g.offset + 4, 8), g.address);
  }
  // The last read covers bytes 268 to 275 and so ends exactly at the table's length of 276.
  for (std::size_t offset : {244u, 256u, 268u}) EXPECT_EQ(value(fadt20, offset, 8), 0u) << offset;
}

TEST_F(BuiltInTablesTest, PcdTokenGetsThePlatformName) {
  InstallBoard(BoardDsdt());
  auto& pcd = dxesim::standins::InstallPcd(platform());
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  ASSERT_EQ(pcd.sets().size(), 1u);
  EXPECT_EQ(pcd.sets()[0].member, "Set64");
  EXPECT_EQ(pcd.sets()[0].by, "acpi_manager");
  EXPECT_EQ(pcd.sets()[0].token, 0x178u);
  // The 64-bit value is the eight letters as they lie in memory, not a number.
  EXPECT_EQ(Text(&pcd.sets()[0].value, 8), "Notebook");
}

// Neither PCD nor a source of processors is installed here. Both are optional to the driver, and
// the APIC table is stored all the same.
TEST_F(BuiltInTablesTest, StartsWithoutPcdOrProcessorSources) {
  InstallBoard(BoardDsdt());
  EXPECT_EQ(StartAcpiManager(), EFI_SUCCESS);
  EXPECT_NE(Stored("APIC"), nullptr);
}

TEST_F(BuiltInTablesTest, NoUsableBoardDsdtAbortsTheStart) {
  const struct {
    const char* what;
    bool install;
    Bytes dsdt;
  } cases[] = {{"no board ACPI data", false, {}},
               {"null DSDT member", true, {}},
               {"DSDT shorter than its header", true, [] {
                  Bytes d = MakeDsdt({});
                  // Offset 4 is the length field, and 20 is less than the 36 bytes of the header,
                  // so the table cannot even hold its own header.
                  Write<std::uint32_t>(d.data(), 4, 20);
                  return d;
                }()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FreshPlatform();
    if (c.install) InstallBoard(c.dsdt);
    EXPECT_EQ(StartAcpiManager(), EFI_ABORTED);
    // An aborted start must not leave a partly filled store behind.
    EXPECT_TRUE(Store().empty());
  }
}

TEST_F(BuiltInTablesTest, FacsMemoryExhaustedStopsBeforeAnythingIsStored) {
  InstallDefaultBoard();
  // Set after the board is installed and before the driver starts, so that the failure strikes the
  // driver's own FACS allocation.
  platform().memory().FailAllocationsOfType(EfiACPIMemoryNVS);
  EXPECT_EQ(StartAcpiManager(), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(Store().empty());
}

TEST_F(BuiltInTablesTest, FpdtThatCannotBeBuiltLeavesTheStartSuccessful) {
  InstallDefaultBoard();
  // The performance block is the runtime data the driver asks for. Without it only the FPDT is
  // dropped, while the tables before it stay and the start succeeds.
  platform().memory().FailAllocationsOfType(EfiRuntimeServicesData);
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  EXPECT_EQ(Stored("FPDT"), nullptr);
  EXPECT_NE(Stored("APIC"), nullptr);
}

}  // namespace
}  // namespace platform_tables_testing

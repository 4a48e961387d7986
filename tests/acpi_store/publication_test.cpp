// What the operating system finds after acpi_manager publishes: the RSDP
// under both GUIDs, RSDT and XSDT membership, the block layout, the FADT
// links to the FACS pair and the DSDT, and the checksums.
#include <algorithm>

#include "acpi/facs.h"
#include "store_fixture.h"

namespace acpi_store_testing {
namespace {

constexpr std::size_t kFirmwareCtrl = 36;
constexpr std::size_t kDsdt = 40;
constexpr std::size_t kXDsdt = 140;

class PublicationTest : public AcpiStoreTest {};

// The platform's usual store: two FADTs, one DSDT, the generated tables and
// the board's static tables from the firmware volume.
TEST_F(PublicationTest, UsualStoreIsPublishedInBothTreesInStoreOrder) {
  const Bytes ssdt_cpu = BoardAml("ssdt_cpupm");
  const Bytes ssdt_gfx = BoardAml("ssdt_gfx_thermal");
  ASSERT_GE(ssdt_cpu.size(), 36u);
  ASSERT_GE(ssdt_gfx.size(), 36u);
  dxesim::AddFirmwareVolume(platform()).AddRawSectionFile(kAcpiTableFileGuid, {ssdt_cpu, ssdt_gfx});
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);

  const std::vector<StoredTable> store = Store();
  ASSERT_GE(store.size(), 5u);
  EXPECT_EQ(SigText(store[0].signature), "FACP");
  EXPECT_EQ(store[0].version, EFI_ACPI_TABLE_VERSION_1_0B);
  EXPECT_EQ(SigText(store[1].signature), "FACP");
  EXPECT_GT(store[1].version, EFI_ACPI_TABLE_VERSION_1_0B);
  EXPECT_EQ(SigText(store[2].signature), "DSDT");
  // The static tables come last, in section order, as protocol-installed
  // tables.
  ASSERT_EQ(SigText(store[store.size() - 2].signature), "SSDT");
  EXPECT_EQ(store[store.size() - 2].oem_table_id(), std::string("CpuPm\0\0\0", 8));
  EXPECT_EQ(store.back().oem_table_id(), "GfxTherm");
  EXPECT_EQ(store.back().version, kAllButNone);

  // Expected membership: FADT10 / FADT20 first, then every table other than
  // FACP and DSDT in store order (no Version-2 twins here).
  std::vector<std::string> others;
  for (const StoredTable& t : store)
    if (SigText(t.signature) != "FACP" && SigText(t.signature) != "DSDT") others.push_back(SigText(t.signature));
  std::vector<std::string> expected{"FACP"};
  expected.insert(expected.end(), others.begin(), others.end());

  const auto* rsdp = Rsdp20();
  ASSERT_NE(rsdp, nullptr);
  EXPECT_EQ(Rsdp10(), rsdp) << "both GUIDs name the same RSDP";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&rsdp->Signature), 8), "RSD PTR ");
  EXPECT_EQ(rsdp->Revision, 2);
  EXPECT_EQ(rsdp->Length, 36u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rsdp->OemId), 6), "_KEWO_");
  EXPECT_EQ(ByteSum(rsdp, 20), 0);
  EXPECT_EQ(ByteSum(rsdp, 36), 0);

  const auto* rsdt = Rsdt();
  const auto* xsdt = Xsdt();
  ASSERT_NE(rsdt, nullptr);
  ASSERT_NE(xsdt, nullptr);
  EXPECT_EQ(SigText(rsdt->Signature), "RSDT");
  EXPECT_EQ(SigText(xsdt->Signature), "XSDT");
  EXPECT_EQ(Signatures(RsdtEntries(rsdt)), expected);
  EXPECT_EQ(Signatures(XsdtEntries(xsdt)), expected);
  EXPECT_EQ(rsdt->Length, 36 + 4 * expected.size());
  EXPECT_EQ(xsdt->Length, 36 + 8 * expected.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&rsdt->CreatorId), 4), "MSFT");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&xsdt->CreatorId), 4), "ZEB ");

  // Block layout: RSDP at the page start, RSDT at +40, XSDT after the RSDT's
  // room, then FADT10, the DSDT (once), FADT20 and the rest, each 8-aligned
  // right after the previous one.
  const std::uint64_t base = reinterpret_cast<std::uintptr_t>(rsdp);
  EXPECT_EQ(base % 4096, 0u);
  EXPECT_EQ(rsdp->RsdtAddress, base + 40);
  const std::uint64_t rsdt_room = 36 + 4 * expected.size() + 7;
  EXPECT_EQ(rsdp->XsdtAddress, (base + rsdt_room + 43) & ~7ull);
  const std::uint64_t xsdt_room = 36 + 8 * expected.size() + 7;
  const auto* fadt10 = RsdtEntries(rsdt)[0];
  const auto* fadt20 = XsdtEntries(xsdt)[0];
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(fadt10), (base + rsdt_room + xsdt_room + 43) & ~7ull);
  const auto* dsdt = At(Read<std::uint32_t>(fadt10, kDsdt));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(dsdt), reinterpret_cast<std::uintptr_t>(fadt10) + ((fadt10->Length + 7) & ~7u));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(fadt20), reinterpret_cast<std::uintptr_t>(dsdt) + ((dsdt->Length + 7) & ~7u));
  const auto xsdt_entries = XsdtEntries(xsdt);
  for (std::size_t i = 1; i < xsdt_entries.size(); ++i) {
    const auto* previous = xsdt_entries[i - 1];
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(xsdt_entries[i]),
              reinterpret_cast<std::uintptr_t>(previous) + ((previous->Length + 7) & ~7u))
        << SigText(xsdt_entries[i]->Signature);
  }
  // The RSDT and XSDT list the same published copies.
  const auto rsdt_entries = RsdtEntries(rsdt);
  EXPECT_EQ(std::vector(rsdt_entries.begin() + 1, rsdt_entries.end()),
            std::vector(xsdt_entries.begin() + 1, xsdt_entries.end()));

  // Links: both FADTs name the one DSDT copy; FADT10 the FACS of Version 0,
  // FADT20 the one 64 bytes on, of Version 2, both 64-byte aligned.
  EXPECT_EQ(SigText(dsdt->Signature), "DSDT");
  EXPECT_EQ(Read<std::uint32_t>(fadt20, kDsdt), reinterpret_cast<std::uintptr_t>(dsdt));
  EXPECT_EQ(Read<std::uint64_t>(fadt20, kXDsdt), reinterpret_cast<std::uintptr_t>(dsdt));
  const std::uint32_t facs10 = Read<std::uint32_t>(fadt10, kFirmwareCtrl);
  const std::uint32_t facs20 = Read<std::uint32_t>(fadt20, kFirmwareCtrl);
  EXPECT_EQ(facs10 % 64, 0u);
  EXPECT_EQ(facs20, facs10 + 64);
  const auto* facs = reinterpret_cast<const EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE*>(std::uintptr_t(facs10));
  EXPECT_EQ(facs[0].Signature, Sig("FACS"));
  EXPECT_EQ(facs[0].Version, 0);
  EXPECT_EQ(facs[1].Version, 2);
  const auto* facs_memory = AllocationAt(facs10);
  ASSERT_NE(facs_memory, nullptr);
  EXPECT_EQ(facs_memory->type, EfiACPIMemoryNVS);

  // Every published table has a valid checksum, and the published copies
  // are not the store's.
  for (const auto* t : xsdt_entries) EXPECT_EQ(ByteSum(t, t->Length), 0) << SigText(t->Signature);
  EXPECT_EQ(ByteSum(fadt10, fadt10->Length), 0);
  EXPECT_EQ(ByteSum(dsdt, dsdt->Length), 0);
  EXPECT_EQ(ByteSum(rsdt, rsdt->Length), 0);
  EXPECT_EQ(ByteSum(xsdt, xsdt->Length), 0);
  for (const StoredTable& t : store) EXPECT_NE(t.handle, reinterpret_cast<std::uintptr_t>(dsdt));

  // The published block is ACPI reclaim memory below 4 GiB.
  const auto* block = AllocationAt(base);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->type, EfiACPIReclaimMemory);
  EXPECT_FALSE(block->pool);
  EXPECT_LT(block->address + block->size, 0x100000000ull);
}

// The stored FADTs point at the FACS pair and the stored DSDT copy, so a
// driver that follows them patches the table that will be published.
TEST_F(PublicationTest, StoredFadtsLinkToTheStoredDsdt) {
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  const UINTN dsdt = HandleOf("DSDT");
  ASSERT_NE(dsdt, 0u);
  const auto* fadt10 = At(HandleOf("FACP", EFI_ACPI_TABLE_VERSION_1_0B));
  const UINTN fadt20_handle = [&] {
    for (const StoredTable& t : Store())
      if (SigText(t.signature) == "FACP" && t.version != EFI_ACPI_TABLE_VERSION_1_0B) return t.handle;
    return UINTN(0);
  }();
  const auto* fadt20 = At(fadt20_handle);
  EXPECT_EQ(Read<std::uint32_t>(fadt10, kDsdt), dsdt);
  EXPECT_EQ(Read<std::uint32_t>(fadt20, kDsdt), dsdt);
  EXPECT_EQ(Read<std::uint64_t>(fadt20, kXDsdt), dsdt);
  EXPECT_EQ(Read<std::uint32_t>(fadt20, kFirmwareCtrl), Read<std::uint32_t>(fadt10, kFirmwareCtrl) + 64);
  EXPECT_EQ(ByteSum(fadt10, fadt10->Length), 0);
  EXPECT_EQ(ByteSum(fadt20, fadt20->Length), 0);

  // A replacing DSDT takes over the links; after the DSDT is removed they
  // name nothing instead of freed memory.
  Bytes other = MakeTable("DSDT", 64, 2, "NewDsdt_");
  UINTN handle = dsdt;
  ASSERT_EQ(support_->SetAcpiTable(support_, other.data(), TRUE, 0x10, &handle), EFI_SUCCESS);
  EXPECT_EQ(Read<std::uint64_t>(fadt20, kXDsdt), handle);
  EXPECT_EQ(Read<std::uint32_t>(fadt10, kDsdt), handle);
  ASSERT_EQ(Remove(handle), EFI_SUCCESS);
  EXPECT_EQ(Read<std::uint64_t>(fadt20, kXDsdt), 0u);
  EXPECT_EQ(Read<std::uint32_t>(fadt10, kDsdt), 0u);
  EXPECT_EQ(ByteSum(fadt10, fadt10->Length), 0);
  EXPECT_EQ(ByteSum(fadt20, fadt20->Length), 0);
}

// A driver that holds a stored table's key can write its Length field. The
// links and the checksum of a stored FADT whose Length was enlarged that way
// are written within the 244 bytes its copy holds, not past them.
TEST_F(PublicationTest, StoredFadtWithAnEnlargedLengthIsLinkedWithinItsCopy) {
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  auto* fadt = reinterpret_cast<std::uint8_t*>(Install(MakeTable("FACP", 244, 3)));
  ASSERT_NE(fadt, nullptr);
  Write<std::uint32_t>(fadt, 4, 0x10000);
  const UINTN dsdt = Set(MakeTable("DSDT", 64, 2, "NewDsdt_"), kAllButNone);
  EXPECT_EQ(Read<std::uint64_t>(fadt, kXDsdt), dsdt);
  EXPECT_EQ(Read<std::uint32_t>(fadt, kDsdt), dsdt);
  EXPECT_EQ(ByteSum(fadt, 244), 0);
}

// The copies the store hands out and publishes of such a table hold the
// bytes the store has, and their Length says so.
TEST_F(PublicationTest, CopiesOfATableWithAnEnlargedLengthNameTheBytesTheyHold) {
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  const UINTN key = Install(MakeTable("FACP", 244, 3));
  Write<std::uint32_t>(reinterpret_cast<void*>(key), 4, 0x10000);

  VOID* copy = nullptr;
  for (INTN index = 0; copy == nullptr; ++index) {
    VOID* table = nullptr;
    EFI_ACPI_TABLE_VERSION version = 0;
    UINTN handle = 0;
    ASSERT_EQ(support_->GetAcpiTable(support_, index, &table, &version, &handle), EFI_SUCCESS);
    if (handle == key) {
      copy = table;
    } else {
      bs()->FreePool(table);
    }
  }
  EXPECT_EQ(Read<std::uint32_t>(copy, 4), 244u);
  bs()->FreePool(copy);

  ASSERT_EQ(support_->PublishTables(support_, 6), EFI_SUCCESS);
  const auto xsdt = XsdtEntries(Xsdt());
  ASSERT_GE(xsdt.size(), 2u);
  EXPECT_EQ(SigText(xsdt[0]->Signature), "FACP");
  EXPECT_EQ(xsdt[0]->Length, 244u);
  EXPECT_EQ(ByteSum(xsdt[0], 244), 0);
  // The copy behind it is whole.
  EXPECT_EQ(ByteSum(xsdt[1], xsdt[1]->Length), 0);
}

// Without the newest FADT only an RSDT is built, and the ACPI 2.0 entry no
// longer points at a released block.
TEST_F(PublicationTest, OnlyAnAcpi10FadtGivesAnRsdtOnlyPublication) {
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  for (const StoredTable& t : Store())
    if (SigText(t.signature) == "FACP" && t.version != EFI_ACPI_TABLE_VERSION_1_0B) ASSERT_EQ(Remove(t.handle), EFI_SUCCESS);
  Install(MakeTable("TEST", 40));

  EXPECT_EQ(Rsdp20(), nullptr);
  const auto* rsdp = Rsdp10();
  ASSERT_NE(rsdp, nullptr);
  EXPECT_EQ(rsdp->Revision, 0);
  EXPECT_EQ(rsdp->XsdtAddress, 0u);
  EXPECT_EQ(rsdp->Length, 36u);
  EXPECT_EQ(ByteSum(rsdp, 20), 0);
  EXPECT_EQ(ByteSum(rsdp, 36), 0);
  const auto entries = RsdtEntries(Rsdt());
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(SigText(entries[0]->Signature), "FACP");
  EXPECT_EQ(Signatures(entries).back(), "TEST");
}

TEST_F(PublicationTest, OnlyANewerFadtGivesAnXsdtOnlyPublication) {
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  ASSERT_EQ(Remove(HandleOf("FACP", EFI_ACPI_TABLE_VERSION_1_0B)), EFI_SUCCESS);
  Install(MakeTable("TEST", 40));

  EXPECT_EQ(Rsdp10(), nullptr);
  const auto* rsdp = Rsdp20();
  ASSERT_NE(rsdp, nullptr);
  EXPECT_EQ(rsdp->Revision, 2);
  EXPECT_EQ(rsdp->RsdtAddress, 0u);
  EXPECT_EQ(ByteSum(rsdp, 36), 0);
  const auto entries = XsdtEntries(Xsdt());
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(SigText(entries[0]->Signature), "FACP");
  // With no RSDT, the XSDT's FADT names the DSDT in both fields.
  EXPECT_EQ(Read<std::uint32_t>(entries[0], kDsdt), Read<std::uint64_t>(entries[0], kXDsdt));
  EXPECT_EQ(SigText(At(Read<std::uint64_t>(entries[0], kXDsdt))->Signature), "DSDT");
}

// A table stored as an ACPI 1.0 twin (Version 2) and as a newer one: the
// RSDT lists only the twin, the XSDT only the newer copy.
TEST_F(PublicationTest, Version2TwinTakesTheRsdtSlot) {
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  Set(MakeTable("SSDT", 48, 1, "Twin10__"), EFI_ACPI_TABLE_VERSION_1_0B);
  Install(MakeTable("SSDT", 48, 2, "Twin20__"));

  auto oem_ids = [](const std::vector<const EFI_ACPI_DESCRIPTION_HEADER*>& tables) {
    std::vector<std::string> out;
    for (const auto* t : tables)
      if (SigText(t->Signature) == "SSDT") out.push_back(std::string(reinterpret_cast<const char*>(&t->OemTableId), 8));
    return out;
  };
  EXPECT_EQ(oem_ids(RsdtEntries(Rsdt())), std::vector<std::string>{"Twin10__"});
  EXPECT_EQ(oem_ids(XsdtEntries(Xsdt())), std::vector<std::string>{"Twin20__"});
}

// A Version-1 table is stored in ACPI NVS pool, listed nowhere, and does not
// enlarge the published block.
TEST_F(PublicationTest, Version1TableIsStoredButNeverPublished) {
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  const auto block_size = [&] { return AllocationAt(reinterpret_cast<std::uintptr_t>(Rsdp()))->size; };
  const std::uint64_t before = block_size();
  const UINTN handle = Set(MakeTable("OEM1", 3 * 4096), EFI_ACPI_TABLE_VERSION_NONE);
  ASSERT_NE(handle, 0u);
  const auto* copy = AllocationAt(handle);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->type, EfiACPIMemoryNVS);
  EXPECT_TRUE(copy->pool);
  ASSERT_EQ(support_->PublishTables(support_, 6), EFI_SUCCESS);
  EXPECT_EQ(block_size(), before);
  for (const auto& sigs : {Signatures(RsdtEntries(Rsdt())), Signatures(XsdtEntries(Xsdt()))})
    EXPECT_EQ(std::count(sigs.begin(), sigs.end(), "OEM1"), 0);
}

// Each publication replaces the block: one block stays allocated, and a
// publication whose block cannot be allocated leaves the previous one
// published and intact.
TEST_F(PublicationTest, PreviousBlockStaysUntilItsSuccessorIsInPlace) {
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  const auto* first = Rsdp();
  ASSERT_NE(first, nullptr);
  Install(MakeTable("TST1", 40));
  const auto* second = Rsdp();
  EXPECT_NE(second, first);
  EXPECT_EQ(AllocationAt(reinterpret_cast<std::uintptr_t>(first)), nullptr) << "the first block was released";

  platform().memory().FailAllocationsOfType(EfiACPIReclaimMemory);
  UINTN key = 0;
  Bytes t = MakeTable("TST2", 40);
  EXPECT_EQ(table_->InstallAcpiTable(table_, t.data(), t.size(), &key), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(support_->PublishTables(support_, 6), EFI_ABORTED);
  EXPECT_EQ(Rsdp20(), second);
  EXPECT_EQ(Rsdp10(), second);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&second->Signature), 8), "RSD PTR ");
  EXPECT_EQ(ByteSum(second, 36), 0);
  EXPECT_EQ(Signatures(XsdtEntries(Xsdt())).back(), "TST1");

  platform().memory().ClearInjectedFailures();
  ASSERT_EQ(support_->PublishTables(support_, 2), EFI_SUCCESS);
  EXPECT_NE(Rsdp(), second);
  EXPECT_EQ(Signatures(XsdtEntries(Xsdt())).back(), "TST2");
  std::size_t blocks = 0;
  for (const auto& a : platform().memory().Outstanding())
    if (a.type == EfiACPIReclaimMemory && a.owner == "acpi_manager") ++blocks;
  EXPECT_EQ(blocks, 1u);
}

// PublishTables compares Version as a number, refuses a foreign This, and
// never drops a root table that is published.
TEST_F(PublicationTest, PublishTablesVersions) {
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  EFI_ACPI_SUPPORT_PROTOCOL foreign = *support_;
  EXPECT_EQ(support_->PublishTables(support_, 1), EFI_UNSUPPORTED);
  EXPECT_EQ(support_->PublishTables(support_, 31), EFI_UNSUPPORTED);
  EXPECT_EQ(support_->PublishTables(&foreign, 6), EFI_UNSUPPORTED);
  const auto* before = Rsdp();
  ASSERT_EQ(support_->PublishTables(support_, 6), EFI_SUCCESS);
  EXPECT_NE(Rsdp(), before);
  EXPECT_NE(Rsdp()->RsdtAddress, 0u);
  EXPECT_NE(Rsdp()->XsdtAddress, 0u);
  ASSERT_EQ(support_->PublishTables(support_, 2), EFI_SUCCESS);
  EXPECT_NE(Rsdp()->XsdtAddress, 0u);
  EXPECT_EQ(Rsdp10(), Rsdp20());
}

}  // namespace
}  // namespace acpi_store_testing

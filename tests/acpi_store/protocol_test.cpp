// The ACPI support and ACPI table protocol operations on the store: add,
// replace, remove and read, the version and placement rules, checksums, and
// refused input that must leave the store and the publication as they were.
#include <algorithm>

#include "store_fixture.h"

namespace acpi_store_testing {
namespace {

class ProtocolTest : public AcpiStoreTest {
 protected:
  void SetUp() override {
    AcpiStoreTest::SetUp();
    ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  }

  // What must not change when a call is refused.
  struct Snapshot {
    std::vector<std::string> signatures;
    std::vector<UINTN> handles;
    const void* rsdp;
    bool operator==(const Snapshot&) const = default;
  };
  Snapshot Take() {
    Snapshot s{StoreSignatures(), {}, Rsdp()};
    for (const StoredTable& t : Store()) s.handles.push_back(t.handle);
    return s;
  }
};

TEST_F(ProtocolTest, FadtAndDsdtRevisionsDecideTheirVersion) {
  struct Case {
    const char* signature;
    std::uint8_t revision;
    EFI_ACPI_TABLE_VERSION stored;
  };
  const Case cases[] = {
      {"FACP", 2, EFI_ACPI_TABLE_VERSION_1_0B},  // ACPI 1.0 FADT: RSDT only
      {"FACP", 3, kAllButNone},
      {"DSDT", 1, EFI_ACPI_TABLE_VERSION_1_0B},
      {"DSDT", 2, kAllButNone},
      {"SSDT", 1, kAllButNone},
  };
  for (const Case& c : cases) {
    Bytes t = MakeTable("XXXX", 244, c.revision);
    std::memcpy(t.data(), c.signature, 4);
    FixChecksum(t);
    UINTN added = 0;
    ASSERT_EQ(support_->SetAcpiTable(support_, t.data(), TRUE, kAllButNone, &added), EFI_SUCCESS);
    const StoredTable last = Store().back();
    EXPECT_EQ(last.handle, added) << c.signature;
    EXPECT_EQ(last.version, c.stored) << c.signature << " revision " << int(c.revision);
    ASSERT_EQ(Remove(added), EFI_SUCCESS);
  }
}

// DSDT copies lie in whole pages below 4 GiB; each is freed with its own
// page count even when two DSDTs are stored at once (the memory checks
// report a wrong page count as a platform fault).
TEST_F(ProtocolTest, DsdtCopiesTakeWholePagesAndAreFreedWithTheirOwnCount) {
  const UINTN one_page = Set(MakeTable("DSDT", 4096, 2, "OnePage_"), 0x10);
  const UINTN two_pages = Set(MakeTable("DSDT", 4097, 1, "TwoPages"), kAllButNone);
  for (auto [handle, pages] : {std::pair{one_page, 1u}, std::pair{two_pages, 2u}}) {
    const auto* a = AllocationAt(handle);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->address, handle);
    EXPECT_FALSE(a->pool);
    EXPECT_EQ(a->type, EfiBootServicesData);
    EXPECT_EQ(a->size, pages * 4096u);
    EXPECT_LT(handle + a->size, 0x100000000ull);
  }
  // The platform's own DSDT (from start), then the two added ones.
  EXPECT_EQ(Remove(HandleOf("DSDT")), EFI_SUCCESS);
  EXPECT_EQ(Remove(one_page), EFI_SUCCESS);
  EXPECT_EQ(Remove(two_pages), EFI_SUCCESS);
  EXPECT_EQ(AllocationAt(one_page), nullptr);
  EXPECT_EQ(AllocationAt(two_pages), nullptr);
}

// A copy is released the way the store allocated it, whatever its
// signature reads by then: a pool copy renamed "DSDT" in place and a DSDT
// copy in pages renamed to something else both go back as they came (the
// memory checks report a wrong release as a platform fault).
TEST_F(ProtocolTest, CopiesRenamedInPlaceAreReleasedAsTheyWereAllocated) {
  const UINTN pool = Set(MakeTable("SSDT", 64), kAllButNone);
  const UINTN pages = Set(MakeTable("DSDT", 64, 2, "PagedDsd"), kAllButNone);
  std::memcpy(reinterpret_cast<void*>(pool), "DSDT", 4);
  std::memcpy(reinterpret_cast<void*>(pages), "SSDT", 4);
  EXPECT_EQ(Remove(pool), EFI_SUCCESS);
  EXPECT_EQ(Remove(pages), EFI_SUCCESS);
  EXPECT_EQ(AllocationAt(pool), nullptr);
  EXPECT_EQ(AllocationAt(pages), nullptr);
}

TEST_F(ProtocolTest, ChecksumIsSetOnlyWhenAskedOrAlreadyValid) {
  Bytes broken = MakeTable("OEMB", 64);
  broken[9] ^= 0x5A;
  const UINTN kept = Set(broken, kAllButNone, FALSE);
  EXPECT_EQ(Read<std::uint8_t>(At(kept), 9), broken[9]) << "stored unchanged";
  EXPECT_NE(ByteSum(At(kept), 64), 0);
  const UINTN fixed = Set(broken, kAllButNone, TRUE);
  EXPECT_EQ(ByteSum(At(fixed), 64), 0);
  // The header stays as the caller wrote it.
  EXPECT_EQ(std::memcmp(reinterpret_cast<const std::uint8_t*>(At(fixed)) + 10, broken.data() + 10, 26), 0);
}

TEST_F(ProtocolTest, ReplacingMovesTheNewTableToTheEnd) {
  const UINTN a = Install(MakeTable("TSTA", 40));
  Install(MakeTable("TSTB", 40));
  const std::size_t count = Store().size();
  Bytes replacement = MakeTable("TSTC", 48);
  UINTN handle = a;
  ASSERT_EQ(support_->SetAcpiTable(support_, replacement.data(), TRUE, kAllButNone, &handle), EFI_SUCCESS);
  EXPECT_NE(handle, a);
  const std::vector<std::string> sigs = StoreSignatures();
  ASSERT_EQ(sigs.size(), count);
  EXPECT_EQ(sigs[count - 2], "TSTB");
  EXPECT_EQ(sigs[count - 1], "TSTC");
  EXPECT_EQ(Store().back().handle, handle);
  EXPECT_EQ(std::count(sigs.begin(), sigs.end(), "TSTA"), 0);

  // A replace naming a table that is not stored keeps the new table and
  // leaves the caller's handle alone.
  UINTN stale = a;
  ASSERT_EQ(support_->SetAcpiTable(support_, replacement.data(), TRUE, kAllButNone, &stale), EFI_INVALID_PARAMETER);
  EXPECT_EQ(stale, a);
  EXPECT_EQ(Store().size(), count + 1);
}

// The key of a removed table names nothing, also when the new copy of a
// replace lands in the removed copy's memory and so at the same address:
// the replace is refused and the new table stays stored.
TEST_F(ProtocolTest, ReplacingARemovedKeyNeverRemovesTheNewTable) {
  // Freed pool is handed out again at once, as firmware without a quarantine does.
  platform().memory().SetQuarantineLimit(0);
  const UINTN removed = Set(MakeTable("TSTR", 64), kAllButNone);
  ASSERT_EQ(Remove(removed), EFI_SUCCESS);
  const std::size_t count = Store().size();

  Bytes replacement = MakeTable("TSTR", 64, 1, "NewCopy_");
  UINTN handle = removed;
  EXPECT_EQ(support_->SetAcpiTable(support_, replacement.data(), TRUE, kAllButNone, &handle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(handle, removed);
  const std::vector<StoredTable> store = Store();
  ASSERT_EQ(store.size(), count + 1);
  EXPECT_EQ(store.back().oem_table_id(), "NewCopy_");
  // The case this is about: the pool gave the freed block back.
  EXPECT_EQ(store.back().handle, removed);
  EXPECT_EQ(Remove(store.back().handle), EFI_SUCCESS);
}

TEST_F(ProtocolTest, FacsIsNeverStored) {
  const Snapshot before = Take();
  Bytes facs(64, 0);
  std::memcpy(facs.data(), "FACS", 4);
  Write<std::uint32_t>(facs.data(), 4, 64);
  UINTN handle = 0;
  EXPECT_EQ(support_->SetAcpiTable(support_, facs.data(), TRUE, kAllButNone, &handle), EFI_INVALID_PARAMETER);
  UINTN key = 0;
  EXPECT_EQ(table_->InstallAcpiTable(table_, facs.data(), facs.size(), &key), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(key, 0u);
  EXPECT_EQ(Take(), before);
}

// Refused input: nothing is stored, nothing read past the caller's buffer
// (each buffer below is exactly as large as its size says), the published
// tables stay.
TEST_F(ProtocolTest, MalformedTablesAreRefusedWithoutChange) {
  const Snapshot before = Take();
  struct Case {
    const char* what;
    std::uint32_t buffer_size;
    std::uint32_t length_field;
    UINTN install_size;
    EFI_STATUS set_status;  // 0: not tried through SetAcpiTable
  };
  const Case cases[] = {
      {"Length below the header", 36, 20, 20, EFI_INVALID_PARAMETER},
      {"Length zero", 36, 0, 0, EFI_INVALID_PARAMETER},
      {"buffer shorter than a header", 4, 0, 4, 0},
      {"size one less than Length", 64, 64, 63, 0},
      {"Length larger than the buffer", 64, 65, 64, 0},
  };
  for (const Case& c : cases) {
    Bytes t(c.buffer_size, 0);
    std::memcpy(t.data(), "BADT", 4);
    if (c.buffer_size >= 8) Write<std::uint32_t>(t.data(), 4, c.length_field);
    UINTN key = 0;
    EXPECT_EQ(table_->InstallAcpiTable(table_, t.data(), c.install_size, &key), EFI_INVALID_PARAMETER) << c.what;
    EXPECT_EQ(key, 0u) << c.what;
    if (c.set_status != 0) {
      UINTN handle = 0;
      EXPECT_EQ(support_->SetAcpiTable(support_, t.data(), TRUE, kAllButNone, &handle), c.set_status) << c.what;
      EXPECT_EQ(handle, 0u);
    }
    EXPECT_EQ(Take(), before) << c.what;
  }
  UINTN key = 0;
  EXPECT_EQ(table_->InstallAcpiTable(table_, nullptr, 40, &key), EFI_INVALID_PARAMETER);
  Bytes good = MakeTable("GOOD", 40);
  EXPECT_EQ(table_->InstallAcpiTable(table_, good.data(), good.size(), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Take(), before);
}

TEST_F(ProtocolTest, SetAcpiTableParameterChecks) {
  const Snapshot before = Take();
  EFI_ACPI_SUPPORT_PROTOCOL foreign = *support_;
  Bytes t = MakeTable("TSTP", 40);
  UINTN handle = 0;
  EXPECT_EQ(support_->SetAcpiTable(&foreign, t.data(), TRUE, kAllButNone, &handle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(support_->SetAcpiTable(support_, t.data(), TRUE, kAllButNone, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(support_->SetAcpiTable(support_, nullptr, TRUE, kAllButNone, &handle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Take(), before);
}

TEST_F(ProtocolTest, GetAcpiTableHandsOutSeparateCopies) {
  const UINTN key = Install(MakeTable("TSTG", 40));
  const std::size_t last = Store().size() - 1;
  VOID* copy = nullptr;
  EFI_ACPI_TABLE_VERSION version = 0;
  UINTN handle = 0;
  ASSERT_EQ(support_->GetAcpiTable(support_, INTN(last), &copy, &version, &handle), EFI_SUCCESS);
  EXPECT_EQ(handle, key);
  EXPECT_EQ(version, kAllButNone);
  EXPECT_NE(copy, reinterpret_cast<VOID*>(key));
  static_cast<std::uint8_t*>(copy)[36] ^= 0xFF;
  EXPECT_NE(static_cast<std::uint8_t*>(copy)[36], reinterpret_cast<std::uint8_t*>(key)[36]);
  bs()->FreePool(copy);

  EXPECT_EQ(support_->GetAcpiTable(support_, INTN(last + 1), &copy, &version, &handle), EFI_NOT_FOUND);
  EXPECT_EQ(support_->GetAcpiTable(support_, -1, &copy, &version, &handle), EFI_NOT_FOUND);
  EFI_ACPI_SUPPORT_PROTOCOL foreign = *support_;
  EXPECT_EQ(support_->GetAcpiTable(&foreign, 0, &copy, &version, &handle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(support_->GetAcpiTable(support_, 0, nullptr, &version, &handle), EFI_INVALID_PARAMETER);
}

TEST_F(ProtocolTest, UninstallTwiceReportsNotFound) {
  const UINTN key = Install(MakeTable("TSTU", 40));
  EXPECT_EQ(table_->UninstallAcpiTable(table_, key), EFI_SUCCESS);
  EXPECT_EQ(table_->UninstallAcpiTable(table_, key), EFI_NOT_FOUND);
  EXPECT_EQ(table_->UninstallAcpiTable(table_, 0), EFI_NOT_FOUND);
  // Before ready to boot the removal shows only at the next publication.
  auto sigs = Signatures(XsdtEntries(Xsdt()));
  EXPECT_EQ(std::count(sigs.begin(), sigs.end(), "TSTU"), 1);
  ASSERT_EQ(support_->PublishTables(support_, 6), EFI_SUCCESS);
  sigs = Signatures(XsdtEntries(Xsdt()));
  EXPECT_EQ(std::count(sigs.begin(), sigs.end(), "TSTU"), 0);
}

// More tables than the list's first ten slots: the list grows and keeps
// every table in order.
TEST_F(ProtocolTest, StoreGrowsPastItsFirstSlotsInOrder) {
  std::vector<UINTN> keys;
  for (int i = 0; i < 25; ++i) {
    char id[9] = "Grow0000";
    id[6] = char('0' + i / 10);
    id[7] = char('0' + i % 10);
    Bytes t = MakeTable("GROW", 40);
    std::memcpy(t.data() + 16, id, 8);
    FixChecksum(t);
    keys.push_back(Install(t));
  }
  std::vector<UINTN> stored;
  for (const StoredTable& t : Store())
    if (SigText(t.signature) == "GROW") stored.push_back(t.handle);
  EXPECT_EQ(stored, keys);
  const auto sigs = Signatures(XsdtEntries(Xsdt()));
  EXPECT_EQ(std::count(sigs.begin(), sigs.end(), "GROW"), 25);
}

TEST_F(ProtocolTest, SecondStartEndsAsAlreadyStarted) {
  const Snapshot before = Take();
  const int second = platform().images().LoadByName("acpi_manager");
  ASSERT_GE(second, 0);
  EXPECT_EQ(platform().images().Start(second), EFI_ALREADY_STARTED);
  EXPECT_EQ(Take(), before);
}

}  // namespace
}  // namespace acpi_store_testing

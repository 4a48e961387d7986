// At ready to boot: the WSMT the platform installs, and changes published
// at once from then on.
#include <algorithm>

#include "dxesim/events.h"
#include "store_fixture.h"
#include "uefi/event_groups.h"

namespace acpi_store_testing {
namespace {

class ReadyToBootTest : public AcpiStoreTest {
 protected:
  void ReadyToBoot() { platform().events().SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT); }
  std::vector<StoredTable> StoredWsmts() {
    std::vector<StoredTable> out;
    for (const StoredTable& t : Store())
      if (SigText(t.signature) == "WSMT") out.push_back(t);
    return out;
  }
  static Bytes OldWsmt(const char (&id)[9]) {
    Bytes t = MakeTable("WSMT", 40, 1, id);
    Write<std::uint32_t>(t.data(), 36, 7);
    FixChecksum(t);
    return t;
  }
};

TEST_F(ReadyToBootTest, PlatformWsmtIsAddedWhenNoneIsStored) {
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  EXPECT_TRUE(StoredWsmts().empty());
  ReadyToBoot();
  const auto wsmts = StoredWsmts();
  ASSERT_EQ(wsmts.size(), 1u);
  const Bytes& w = wsmts[0].bytes;
  ASSERT_EQ(w.size(), 40u);
  EXPECT_EQ(w[8], 1) << "Revision";
  EXPECT_EQ(ByteSum(w.data(), w.size()), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(w.data() + 10), 6), "_KEWO_");
  EXPECT_EQ(wsmts[0].oem_table_id(), "Notebook");
  EXPECT_EQ(Read<std::uint32_t>(w.data(), 24), 0x01072009u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(w.data() + 28), 4), "ZEB ");
  EXPECT_EQ(Read<std::uint32_t>(w.data(), 32), 0x00010013u);
  EXPECT_EQ(Read<std::uint32_t>(w.data(), 36), 0u) << "ProtectionFlags";
  EXPECT_EQ(wsmts[0].version, kAllButNone);
  // Published in both trees.
  const auto rsdt = Signatures(RsdtEntries(Rsdt()));
  const auto xsdt = Signatures(XsdtEntries(Xsdt()));
  EXPECT_EQ(std::count(rsdt.begin(), rsdt.end(), "WSMT"), 1);
  EXPECT_EQ(std::count(xsdt.begin(), xsdt.end(), "WSMT"), 1);
}

// With two stored, only the one with the lower index is replaced.
TEST_F(ReadyToBootTest, FirstStoredWsmtIsReplaced) {
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  Install(OldWsmt("OldWsmt1"));
  Install(OldWsmt("OldWsmt2"));
  ReadyToBoot();
  const auto wsmts = StoredWsmts();
  ASSERT_EQ(wsmts.size(), 2u);
  EXPECT_EQ(wsmts[0].oem_table_id(), "OldWsmt2");
  EXPECT_EQ(wsmts[1].oem_table_id(), "Notebook");
  EXPECT_EQ(Read<std::uint32_t>(wsmts[1].bytes.data(), 36), 0u);
}

// After the ready-to-boot publication every change is published at once.
TEST_F(ReadyToBootTest, LaterChangesArePublishedImmediately) {
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  ReadyToBoot();
  const UINTN handle = Set(MakeTable("LATE", 40), kAllButNone);
  auto xsdt = Signatures(XsdtEntries(Xsdt()));
  EXPECT_EQ(std::count(xsdt.begin(), xsdt.end(), "LATE"), 1);
  ASSERT_EQ(Remove(handle), EFI_SUCCESS);
  xsdt = Signatures(XsdtEntries(Xsdt()));
  EXPECT_EQ(std::count(xsdt.begin(), xsdt.end(), "LATE"), 0);
}

// A table the driver could not publish after ready to boot is not kept:
// the caller was told it was not installed and got no key to remove it by.
TEST_F(ReadyToBootTest, InstallWhoseRepublicationFailsLeavesNothingStored) {
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  ReadyToBoot();
  const auto before = StoreSignatures();
  const auto* rsdp = Rsdp();
  platform().memory().FailAllocationsOfType(EfiACPIReclaimMemory);
  Bytes t = MakeTable("FAIL", 40);
  UINTN key = 0;
  EXPECT_EQ(table_->InstallAcpiTable(table_, t.data(), t.size(), &key), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(key, 0u);
  EXPECT_EQ(StoreSignatures(), before);
  EXPECT_EQ(Rsdp(), rsdp);
  platform().memory().ClearInjectedFailures();
}

}  // namespace
}  // namespace acpi_store_testing

// InstallConfigurationTable: add, replace, remove, and the system table kept
// consistent (count, array, CRC).
#include <gtest/gtest.h>

#include "dxesim/config_table.h"
#include "dxesim/crc32.h"
#include "dxesim/memory.h"
#include "platform_fixture.h"

namespace dxesim {
namespace {

// These GUIDs are compared by value through std::pair equality in Array(), so they only need to
// differ from each other.
constexpr EFI_GUID kAcpi20 = MakeGuid("8868E871-E4F1-11D3-BC22-0080C73C8881");
constexpr EFI_GUID kAcpi10 = MakeGuid("EB9D2D30-2D88-11D3-9A16-0090273FC14D");
constexpr EFI_GUID kMps = MakeGuid("EB9D2D2F-2D88-11D3-9A16-0090273FC14D");

// Tests make changes through the boot services table or config().Install() and read them back from
// the live system table, so the copy a UEFI caller sees is checked along with the service's own
// records.
class ConfigurationTableTest : public testing::PlatformTest {
 protected:
  bool SystemTableCrcHolds() {
    // The checksum field lies inside the bytes being checksummed, so it has to be zero while the
    // CRC is computed. Working on a copy leaves the live table untouched. HeaderSize must not
    // exceed sizeof(EFI_SYSTEM_TABLE), or the read would run past the copy.
    EFI_SYSTEM_TABLE copy = *st();
    copy.Hdr.CRC32 = 0;
    return Crc32(&copy, copy.Hdr.HeaderSize) == st()->Hdr.CRC32;
  }
  // Turns the raw array into a vector so that one comparison covers count, order, GUIDs and
  // pointers. With a count of zero the loop never touches ConfigurationTable, whatever it points
  // at.
  std::vector<std::pair<EFI_GUID, void*>> Array() {
    std::vector<std::pair<EFI_GUID, void*>> out;
    for (UINTN i = 0; i < st()->NumberOfTableEntries; ++i)
      out.emplace_back(st()->ConfigurationTable[i].VendorGuid, st()->ConfigurationTable[i].VendorTable);
    return out;
  }
  // Only the addresses matter: they are three distinct table pointers, and no test reads the
  // values.
  int a_ = 0, b_ = 0, c_ = 0;
};

TEST_F(ConfigurationTableTest, InstallReplaceAndRemoveKeepTheSystemTableInStep) {
  EXPECT_EQ(st()->NumberOfTableEntries, 0u);
  ASSERT_EQ(bs()->InstallConfigurationTable(&kAcpi20, &a_), EFI_SUCCESS);
  ASSERT_EQ(bs()->InstallConfigurationTable(&kAcpi10, &b_), EFI_SUCCESS);
  EXPECT_TRUE(SystemTableCrcHolds());
  using Entries = std::vector<std::pair<EFI_GUID, void*>>;
  EXPECT_EQ(Array(), (Entries{{kAcpi20, &a_}, {kAcpi10, &b_}}));

  // Installing a GUID again replaces its entry in place.
  ASSERT_EQ(bs()->InstallConfigurationTable(&kAcpi20, &c_), EFI_SUCCESS);
  // The system table's CRC covers its own fields, not the entries that ConfigurationTable points
  // to, so the replaced pointer has to be checked here separately.
  EXPECT_EQ(Array(), (Entries{{kAcpi20, &c_}, {kAcpi10, &b_}}));
  EXPECT_TRUE(SystemTableCrcHolds());

  // A null table removes it.
  ASSERT_EQ(bs()->InstallConfigurationTable(&kAcpi20, nullptr), EFI_SUCCESS);
  // The remaining entry moves from index 1 to index 0, leaving no hole in the array.
  EXPECT_EQ(Array(), (Entries{{kAcpi10, &b_}}));
  EXPECT_TRUE(SystemTableCrcHolds());
  EXPECT_EQ(platform().config().Find(kAcpi20), nullptr);
  EXPECT_EQ(platform().config().Find(kAcpi10), &b_);
}

TEST_F(ConfigurationTableTest, RemovingAnAbsentEntryIsNotFound) {
  EXPECT_EQ(bs()->InstallConfigurationTable(&kMps, nullptr), EFI_NOT_FOUND);
  ASSERT_EQ(bs()->InstallConfigurationTable(&kMps, &a_), EFI_SUCCESS);
  ASSERT_EQ(bs()->InstallConfigurationTable(&kMps, nullptr), EFI_SUCCESS);
  // A second removal fails like the first one did on an empty table, so removing deletes the entry
  // rather than keeping it with a null pointer.
  EXPECT_EQ(bs()->InstallConfigurationTable(&kMps, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(st()->NumberOfTableEntries, 0u);
}

TEST_F(ConfigurationTableTest, NullGuidIsAFault) {
  EXPECT_EQ(bs()->InstallConfigurationTable(nullptr, &a_), EFI_INVALID_PARAMETER);
  ExpectOneFault("InstallConfigurationTable");
  EXPECT_EQ(st()->NumberOfTableEntries, 0u);
}

TEST_F(ConfigurationTableTest, GuidOutsideTheCallersMemoryIsAFault) {
  void* freed = nullptr;
  ASSERT_EQ(bs()->AllocatePool(EfiBootServicesData, sizeof(EFI_GUID), &freed), EFI_SUCCESS);
  ASSERT_EQ(bs()->FreePool(freed), EFI_SUCCESS);
  // Neither pointer may be read to find the GUID: one is a pool block already given back, the
  // other a low address that was never allocated here. The call has to judge the address first.
  for (const void* guid : {static_cast<const void*>(freed), reinterpret_cast<const void*>(0x800)}) {
    EXPECT_EQ(bs()->InstallConfigurationTable(static_cast<const EFI_GUID*>(guid), &a_), EFI_INVALID_PARAMETER);
    ExpectOneFault("InstallConfigurationTable");
  }
  EXPECT_EQ(st()->NumberOfTableEntries, 0u);
}

TEST_F(ConfigurationTableTest, InstallingEndsWithBootServices) {
  // The map key is read in the call itself, so it is current and the exit succeeds.
  ASSERT_EQ(bs()->ExitBootServices(nullptr, platform().memory().MapKey()), EFI_SUCCESS);
  EXPECT_EQ(bs()->InstallConfigurationTable(&kAcpi20, &a_), EFI_UNSUPPORTED);
  ExpectOneFault("InstallConfigurationTable");
  EXPECT_EQ(st()->NumberOfTableEntries, 0u);
}

TEST_F(ConfigurationTableTest, HistoryKeepsEveryChangeWithItsInstaller) {
  ASSERT_EQ(bs()->InstallConfigurationTable(&kAcpi20, &a_), EFI_SUCCESS);
  // Calling Install() directly lets the test name the installer; changes through the boot services
  // table are recorded as "host".
  ASSERT_EQ(platform().config().Install(kAcpi20, &b_, "acpi_manager"), EFI_SUCCESS);
  ASSERT_EQ(bs()->InstallConfigurationTable(&kAcpi20, nullptr), EFI_SUCCESS);
  // The failed removal leaves no record, which is why four calls give a history of three.
  ASSERT_EQ(bs()->InstallConfigurationTable(&kAcpi20, nullptr), EFI_NOT_FOUND);
  const std::vector<ConfigRecord>& history = platform().config().History();
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[0].by, "host");
  EXPECT_EQ(history[0].table, &a_);
  EXPECT_EQ(history[1].by, "acpi_manager");
  EXPECT_EQ(history[1].table, &b_);
  // A removal is recorded as a change to a null table, and the history keeps it after the entry
  // itself is gone.
  EXPECT_EQ(history[2].table, nullptr);
  EXPECT_TRUE(platform().config().Entries().empty());
}

}  // namespace
}  // namespace dxesim

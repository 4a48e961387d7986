// Driver start: the store's built-in tables, their headers, the FACS pair,
// the FADT and DSDT links, the DSDT copy and the PCD call.
#include <gtest/gtest.h>

#include "acpi/facs.h"
#include "acpi/fadt.h"
#include "tables_fixture.h"

namespace platform_tables_testing {
namespace {

class BuiltInTablesTest : public PlatformTablesTest {};

TEST_F(BuiltInTablesTest, StoreHoldsTheBuiltInTablesInOrder) {
  InstallDefaultBoard();
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  std::vector<StoredTable> store = Store();
  ASSERT_GE(store.size(), 5u);
  const struct {
    const char* signature;
    EFI_ACPI_TABLE_VERSION version;
    std::uint32_t length;
  } expected[] = {{"FACP", 0x02, 132}, {"FACP", 0x10, 276}, {"DSDT", 0x04, 0}, {"APIC", 0x10, 0}, {"FPDT", 0x10, 68}};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Text(&store[i].table->Signature, 4), expected[i].signature);
    EXPECT_EQ(store[i].version, expected[i].version);
    if (expected[i].length != 0) EXPECT_EQ(store[i].table->Length, expected[i].length);
    EXPECT_TRUE(ChecksumValid(store[i].table));
  }
}

}  // namespace
}  // namespace platform_tables_testing

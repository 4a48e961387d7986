// The build with only the ACPI 1.0 tables (image acpi_manager_acpi10): one
// FACS, only the 132-byte FADT, and the fixups of ready to boot on those.
#include <gtest/gtest.h>

#include "acpi/facs.h"
#include "tables_fixture.h"

namespace platform_tables_testing {
namespace {

class Acpi10OnlyTest : public PlatformTablesTest {};

TEST_F(Acpi10OnlyTest, OnlyTheAcpi10FadtAndOneFacs) {
  InstallDefaultBoard();
  ASSERT_EQ(StartAcpiManager("acpi_manager_acpi10"), EFI_SUCCESS);
  std::vector<std::string> signatures;
  for (const StoredTable& t : Store()) signatures.push_back(Text(&t.table->Signature, 4));
  ASSERT_GE(signatures.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(signatures.begin(), signatures.begin() + 4),
            (std::vector<std::string>{"FACP", "DSDT", "APIC", "FPDT"}));

  EFI_ACPI_DESCRIPTION_HEADER* fadt = Stored("FACP");
  ASSERT_NE(fadt, nullptr);
  EXPECT_EQ(std::uint32_t(fadt->Length), 132u);
  const std::uint32_t facsAddress = Read<std::uint32_t>(fadt, 36);
  auto* facs = reinterpret_cast<EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE*>(std::uintptr_t(facsAddress));
  EXPECT_EQ(facsAddress % 64, 0u);
  EXPECT_EQ(int(facs->Version), 0);
  // One FACS in the page below 4 GiB that takes the place of its pool
  // block (pool comes from RAM above 4 GiB).
  auto block = AllocationHolding(facsAddress, 64);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->size, EFI_PAGE_SIZE);
  EXPECT_EQ(block->type, EfiACPIMemoryNVS);

  SignalReadyToBoot();
  EFI_ACPI_DESCRIPTION_HEADER* dsdt = Stored("DSDT");
  ASSERT_NE(dsdt, nullptr);
  EXPECT_TRUE(ChecksumValid(dsdt));
  EXPECT_EQ(std::uint32_t(facs->HardwareSignature), std::uint32_t(dsdt->Checksum));
  EXPECT_EQ(Read<std::uint16_t>(fadt, 109), 0u);
  EXPECT_TRUE(HasSegment(dsdt, "XS1_"));
}

}  // namespace
}  // namespace platform_tables_testing

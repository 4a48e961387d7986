// The walk from the configuration table to the published ACPI tables reads
// only allocated memory: a table a driver left in freed memory is reported
// as a problem, not read.
#include <gtest/gtest.h>

#include <cstring>

#include "dxesim/acpi_dump.h"
#include "platform_fixture.h"

namespace dxesim {
namespace {

constexpr EFI_GUID kAcpi20 = MakeGuid("8868E871-E4F1-11D3-BC22-0080C73C8881");

// An ACPI 2.0 RSDP naming only an XSDT.
#pragma pack(push, 1)
struct Rsdp {
  char signature[8];
  std::uint8_t checksum;
  char oem_id[6];
  std::uint8_t revision;
  std::uint32_t rsdt;
  std::uint32_t length;
  std::uint64_t xsdt;
  std::uint8_t extended_checksum;
  std::uint8_t reserved[3];
};
#pragma pack(pop)
static_assert(sizeof(Rsdp) == 36);

class PublishedTablesTest : public testing::PlatformTest {
 protected:
  void* Pool(UINTN size) {
    void* buffer = nullptr;
    EXPECT_EQ(bs()->AllocatePool(EfiACPIReclaimMemory, size, &buffer), EFI_SUCCESS);
    return buffer;
  }
  Rsdp* InstallRsdp(std::uint64_t xsdt) {
    auto* rsdp = static_cast<Rsdp*>(Pool(sizeof(Rsdp)));
    const Rsdp value{{'R', 'S', 'D', ' ', 'P', 'T', 'R', ' '}, 0, {}, 2, 0, sizeof(Rsdp), xsdt, 0, {}};
    std::memcpy(rsdp, &value, sizeof(value));
    EXPECT_EQ(bs()->InstallConfigurationTable(&kAcpi20, rsdp), EFI_SUCCESS);
    return rsdp;
  }
};

TEST_F(PublishedTablesTest, ATableInFreedMemoryIsAProblemNotARead) {
  void* keep = Pool(16);  // keeps the pool pages
  void* xsdt = Pool(64);
  std::memset(xsdt, 0, 64);
  std::memcpy(xsdt, "XSDT", 4);
  const std::uint32_t length = 36;
  std::memcpy(static_cast<std::uint8_t*>(xsdt) + 4, &length, sizeof(length));
  Rsdp* rsdp = InstallRsdp(reinterpret_cast<std::uint64_t>(xsdt));
  ASSERT_EQ(bs()->FreePool(xsdt), EFI_SUCCESS);

  PublishedTables found = FindPublishedTables(platform());
  ASSERT_EQ(found.tables.size(), 1u);
  EXPECT_EQ(found.tables[0].signature, "RSDP");
  ASSERT_EQ(found.problems.size(), 1u);
  EXPECT_NE(found.problems[0].find("not in allocated memory"), std::string::npos) << found.problems[0];
  EXPECT_EQ(PublishedTableProblems(platform()), found.problems) << "the check without the copies finds the same";

  // The RSDP itself freed while the configuration table still names it.
  ASSERT_EQ(bs()->FreePool(rsdp), EFI_SUCCESS);
  found = FindPublishedTables(platform());
  EXPECT_TRUE(found.tables.empty());
  ASSERT_EQ(found.problems.size(), 1u);
  EXPECT_NE(found.problems[0].find("RSDP"), std::string::npos) << found.problems[0];
  EXPECT_EQ(PublishedTableProblems(platform()), found.problems);
  EXPECT_EQ(bs()->FreePool(keep), EFI_SUCCESS);
}

}  // namespace
}  // namespace dxesim

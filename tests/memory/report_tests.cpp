// Ownership, the leak report, memory type names and the size of the space.
#include <string>

#include "memory_test_support.h"

namespace dxesim::testing {
namespace {

// Six allocations go in under four owners, deliberately not in report order. The asserted order is
// by owner name, then type, then address: the ACPI reclaim pages (type 9) precede both NVS buffers
// (type 10) although one NVS buffer was allocated before them.
TEST_F(MemoryTest, LeakReportGroupsImagesAndTypesAndSkipsThePlatform) {
  std::uint64_t address = 0;
  ASSERT_NE(memory().AllocatePoolFor(EfiBootServicesData, 100, "southbridge_init"), nullptr);
  ASSERT_NE(memory().AllocatePoolFor(EfiACPIMemoryNVS, 10, "acpi_manager"), nullptr);
  ASSERT_EQ(memory().AllocatePagesFor(AllocateAnyPages, EfiACPIReclaimMemory, 2, &address, "acpi_manager"),
            EFI_SUCCESS);
  ASSERT_NE(memory().AllocatePoolFor(EfiACPIMemoryNVS, 22, "acpi_manager"), nullptr);
  ASSERT_NE(memory().AllocatePoolFor(EfiBootServicesData, 5, "platform"), nullptr);
  void* by_test = nullptr;
  ASSERT_EQ(bs()->AllocatePool(EfiBootServicesData, 7, &by_test), EFI_SUCCESS);  // owned by "host"

  const std::vector<PhysicalMemory::Allocation> leaks = memory().LeakReport();
  // The allocations owned by "platform" and "host" are left out, so six live allocations give four
  // report entries.
  ASSERT_EQ(leaks.size(), 4u);
  EXPECT_EQ(leaks[0].owner, "acpi_manager");
  EXPECT_EQ(leaks[0].type, EfiACPIReclaimMemory);
  EXPECT_FALSE(leaks[0].pool);
  EXPECT_EQ(leaks[0].size, 2 * EFI_PAGE_SIZE);
  EXPECT_EQ(leaks[1].type, EfiACPIMemoryNVS);
  EXPECT_EQ(leaks[2].type, EfiACPIMemoryNVS);
  EXPECT_TRUE(leaks[1].pool);
  EXPECT_LT(leaks[1].address, leaks[2].address);
  EXPECT_EQ(leaks[3].owner, "southbridge_init");
  // Equal owner and type collapse into one line with sizes as requested, not rounded up: the NVS
  // buffers of 10 and 22 bytes add up to 32.
  EXPECT_EQ(memory().DescribeLeaks(),
            "acpi_manager: EfiACPIReclaimMemory: 1 allocation, 8192 bytes\n"
            "acpi_manager: EfiACPIMemoryNVS: 2 allocations, 32 bytes\n"
            "southbridge_init: EfiBootServicesData: 1 allocation, 100 bytes\n");
  // Unlike the report, this count keeps the "platform" and "host" buffers.
  EXPECT_EQ(memory().Outstanding().size(), 6u);
  EXPECT_EQ(memory().LiveAllocationsOf("acpi_manager"), 3u) << "two buffers and pages, not the pool chunks";
  EXPECT_EQ(memory().LiveAllocationsOf("platform"), 1u);
  EXPECT_EQ(memory().LiveAllocationsOf("northbridge_init"), 0u);
}

TEST_F(MemoryTest, ServiceCallsRecordTheCallerAsOwner) {
  void* buffer = nullptr;
  ASSERT_EQ(bs()->AllocatePool(EfiRuntimeServicesData, 48, &buffer), EFI_SUCCESS);
  const std::vector<PhysicalMemory::Allocation> live = memory().Outstanding();
  // Exactly one entry also means that a new platform has no outstanding allocations of its own
  // here.
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].owner, "host");
  EXPECT_EQ(live[0].address, reinterpret_cast<std::uint64_t>(buffer));
  EXPECT_EQ(live[0].size, 48u);
  EXPECT_EQ(live[0].type, EfiRuntimeServicesData);
  EXPECT_TRUE(live[0].pool);
  // The buffer is still live at this point; the report is empty because "host" is an owner it
  // skips.
  EXPECT_TRUE(memory().LeakReport().empty());
  EXPECT_EQ(memory().DescribeLeaks(), "");
  EXPECT_EQ(bs()->FreePool(buffer), EFI_SUCCESS);
}

TEST_F(MemoryTest, OwnerOfNamesTheAllocationHoldingAnAddress) {
  auto* pool = static_cast<std::uint8_t*>(memory().AllocatePoolFor(EfiACPIReclaimMemory, 40, "acpi_manager"));
  std::uint64_t pages = 0;
  ASSERT_EQ(memory().AllocatePagesFor(AllocateAnyPages, EfiBootServicesData, 2, &pages, "northbridge_init"),
            EFI_SUCCESS);
  // Ownership is half-open: a 40-byte buffer covers offsets 0 to 39, and two pages cover offsets 0
  // to 8191.
  EXPECT_EQ(memory().OwnerOf(reinterpret_cast<std::uint64_t>(pool + 39)), "acpi_manager");
  EXPECT_EQ(memory().OwnerOf(reinterpret_cast<std::uint64_t>(pool + 40)), "");  // past the buffer
  EXPECT_EQ(memory().OwnerOf(pages + 2 * EFI_PAGE_SIZE - 1), "northbridge_init");
  EXPECT_EQ(memory().OwnerOf(0x200000), "");
  EXPECT_EQ(memory().FreePoolFrom(pool, "acpi_manager"), EFI_SUCCESS);
  EXPECT_EQ(memory().FreePagesFrom(pages, 2, "northbridge_init"), EFI_SUCCESS);
}

TEST(MemoryTypeNameTest, NamesEveryKind) {
  EXPECT_STREQ(PhysicalMemory::MemoryTypeName(EfiBootServicesData), "EfiBootServicesData");
  EXPECT_STREQ(PhysicalMemory::MemoryTypeName(EfiACPIMemoryNVS), "EfiACPIMemoryNVS");
  EXPECT_STREQ(PhysicalMemory::MemoryTypeName(EfiUnacceptedMemoryType), "EfiUnacceptedMemoryType");
  // Values from 0x70000000 to 0x7FFFFFFF are the OEM range and those from 0x80000000 up the OS
  // range, so the next check sits on the boundary.
  EXPECT_STREQ(PhysicalMemory::MemoryTypeName(static_cast<EFI_MEMORY_TYPE>(0x70000001)), "OemReservedMemoryType");
  EXPECT_STREQ(PhysicalMemory::MemoryTypeName(static_cast<EFI_MEMORY_TYPE>(0x80000000)), "OsReservedMemoryType");
  EXPECT_STREQ(PhysicalMemory::MemoryTypeName(EfiMaxMemoryType), "InvalidMemoryType");
}

// With only 2 MiB of RAM, a test can reach the exact top and use up a whole region with one
// request.
class SmallMemoryTest : public MemoryTest {
 protected:
  PlatformOptions Options() const override {
    PlatformOptions options;
    options.ram_top = 0x200000;
    options.ram_above_4g = 0;
    return options;
  }
};

TEST_F(SmallMemoryTest, RamEndsAtTheConfiguredTop) {
  // The last page runs from 0x1FF000 up to, but not including, 0x200000; one byte more crosses the
  // top.
  EXPECT_TRUE(memory().IsMapped(0x1FF000, EFI_PAGE_SIZE));
  EXPECT_FALSE(memory().IsMapped(0x1FF000, EFI_PAGE_SIZE + 1));
  EXPECT_FALSE(memory().IsMapped(0x200000, 1));
  EXPECT_FALSE(memory().IsMapped(0, 1));
  const MemoryMap map = ReadMap();
  ASSERT_FALSE(map.descriptors.empty());
  // This relies on the map's last descriptor being the one that ends highest.
  const EFI_MEMORY_DESCRIPTOR& last = map.descriptors.back();
  EXPECT_EQ(last.PhysicalStart + last.NumberOfPages * EFI_PAGE_SIZE, 0x200000u);
  // 256 pages above 1 MiB: no single run of 257.
  EFI_PHYSICAL_ADDRESS address = 0;
  EXPECT_EQ(bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, 257, &address), EFI_OUT_OF_RESOURCES);
  ASSERT_EQ(bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, 256, &address), EFI_SUCCESS);
  // 256 pages are exactly 1 MiB, so a run ending by 0x200000 and lying above 1 MiB can only start
  // at the base.
  EXPECT_EQ(address, PhysicalMemory::kHighRamBase);
  EXPECT_EQ(bs()->FreePages(address, 256), EFI_SUCCESS);
}

TEST(PhysicalMemoryDeathTest, RefusesRamReachingTheSanitizerShadow) {
  PlatformOptions options;
  options.ram_top = 0x80000000;
  // The constructor runs in a child process, which must end with "ram_top" in its error output.
  EXPECT_DEATH(Platform platform(options), "ram_top");
}

TEST(PhysicalMemoryLifetimeTest, ALaterPlatformStartsWithCleanMemory) {
  void* freed = nullptr;
  {
    Platform first;
    freed = first.memory().AllocatePoolFor(EfiBootServicesData, 16, "host");
    ASSERT_NE(freed, nullptr);
    ASSERT_EQ(first.memory().FreePoolFrom(freed, "host"), EFI_SUCCESS);
    // Without the sanitizer IsPoisoned returns false, so comparing with kSanitized holds in both
    // kinds of build.
    EXPECT_EQ(IsPoisoned(freed), kSanitized);
  }
  Platform second;
  // The first platform is gone, but its address is still meaningful because the second uses the
  // same RAM addresses. This check must come before the allocation below, which would make the
  // bytes usable itself and hide leftover poison.
  EXPECT_FALSE(IsPoisoned(freed));
  void* again = second.memory().AllocatePoolFor(EfiBootServicesData, 16, "host");
  EXPECT_EQ(again, freed);  // the same place, top-down
  EXPECT_EQ(second.memory().FreePoolFrom(again, "host"), EFI_SUCCESS);
  EXPECT_TRUE(second.faults().empty());
}

}  // namespace
}  // namespace dxesim::testing

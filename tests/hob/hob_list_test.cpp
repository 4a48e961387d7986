// HOB lists built, installed in simulated memory and found through the
// configuration table, walked with the PI layout.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "dxesim/config_table.h"
#include "dxesim/hob_builder.h"
#include "dxesim/memory.h"
#include "platform_fixture.h"

namespace dxesim {
namespace {

// Checks HOB lists from both ends: the bytes a HobListBuilder produces and the copy that
// InstallHobList or InstallHobBytes places in simulated memory. Installed lists are looked up
// again through the configuration table, as a driver would do, and Walk splits a list into records
// that the tests compare with the PI structures. Structures are copied out with memcpy before
// their fields are read. The handoff HOB stores the address of the end HOB, so a list's bytes
// depend on where it is placed.
constexpr EFI_GUID kMemoryInfo = MakeGuid("6F1F2A3E-7B4C-4D5E-8F90-A1B2C3D4E5F6");
constexpr EFI_GUID kProcessorInfo = MakeGuid("11223344-5566-4778-899A-ABBCCDDEEFF0");

// The at pointer refers into the walked buffer, so a record is usable only while that buffer
// lives.
struct WalkedHob {
  UINT16 type;
  UINT16 length;
  const std::uint8_t* at;
};

// Walks a list up to and including its end HOB; stops (and fails) on a
// length that is not a whole number of 8-byte units or runs past `limit`.
std::vector<WalkedHob> Walk(const void* list, std::size_t limit) {
  std::vector<WalkedHob> out;
  const auto* base = static_cast<const std::uint8_t*>(list);
  std::size_t offset = 0;
  // The whole header has to fit below the limit before it is read.
  while (offset + sizeof(EFI_HOB_GENERIC_HEADER) <= limit) {
    EFI_HOB_GENERIC_HEADER header;
    std::memcpy(&header, base + offset, sizeof(header));
    // Recorded before the length is checked, so the result includes the end HOB and also a HOB
    // whose length turns out to be bad.
    out.push_back({header.HobType, header.HobLength, base + offset});
    if (header.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) return out;
    // A length of 0 would leave the offset where it is and loop forever, so anything shorter than
    // the header ends the walk.
    if (header.HobLength < sizeof(header) || header.HobLength % 8 != 0 || offset + header.HobLength > limit) {
      ADD_FAILURE() << "bad HOB length " << header.HobLength << " at offset " << offset;
      return out;
    }
    offset += header.HobLength;
  }
  ADD_FAILURE() << "no end-of-list HOB";
  return out;
}

// Scans the table in order and returns the stored pointer of the first matching entry, not a copy
// of the list, or null when no entry matches.
void* HobListFromConfigurationTable(EFI_SYSTEM_TABLE* st) {
  for (UINTN i = 0; i < st->NumberOfTableEntries; ++i)
    if (st->ConfigurationTable[i].VendorGuid == EFI_HOB_LIST_GUID) return st->ConfigurationTable[i].VendorTable;
  return nullptr;
}

using HobListTest = testing::PlatformTest;

TEST_F(HobListTest, InstalledListRoundTripsThroughTheConfigurationTable) {
  // Five bytes force padding: 24 + 5 = 29, which rounds up to 32. The 16 bytes of the other GUID
  // HOB need none, as 24 + 16 = 40 is already a multiple of 8.
  const std::vector<std::uint8_t> memory_info = {1, 2, 3, 4, 5};
  const std::vector<std::uint8_t> processor_info(16, 0x77);
  HobListBuilder builder;
  builder.SetBootMode(BOOT_ON_S3_RESUME)
      .SetMemory(0x40000000, 0x100000, 0x3F000000, 0x200000)
      .AddGuidHob(kMemoryInfo, memory_info)
      .AddResourceDescriptor(EFI_RESOURCE_SYSTEM_MEMORY,
                             EFI_RESOURCE_ATTRIBUTE_PRESENT | EFI_RESOURCE_ATTRIBUTE_INITIALIZED |
                                 EFI_RESOURCE_ATTRIBUTE_TESTED,
                             0x100000, 0x3FF00000)
      .AddMemoryAllocation(EfiBootServicesData, 0x3F000000, 0x1000)
      .AddGuidHob(kProcessorInfo, processor_info)
      .SetCpu(39, 16);
  void* installed = InstallHobList(platform(), builder);
  ASSERT_NE(installed, nullptr);
  ASSERT_EQ(HobListFromConfigurationTable(st()), installed);
  const auto address = reinterpret_cast<std::uintptr_t>(installed);
  EXPECT_EQ(address % EFI_PAGE_SIZE, 0u);
  EXPECT_LT(address, 0x100000000ull);

  // The builder must be given the installed address here. Without it the end-of-list address in
  // the handoff HOB would differ and the comparison would fail.
  std::vector<std::uint8_t> expected = builder.Bytes(address);
  ASSERT_EQ(std::memcmp(installed, expected.data(), expected.size()), 0);
  std::vector<WalkedHob> hobs = Walk(installed, expected.size());
  // Five HOBs follow the handoff HOB in the first six places, and the end HOB is the seventh.
  // SetBootMode and SetMemory only fill the handoff HOB, and the CPU HOB comes after the added
  // ones.
  ASSERT_EQ(hobs.size(), 7u);
  const UINT16 types[] = {EFI_HOB_TYPE_HANDOFF, EFI_HOB_TYPE_GUID_EXTENSION, EFI_HOB_TYPE_RESOURCE_DESCRIPTOR,
                          EFI_HOB_TYPE_MEMORY_ALLOCATION, EFI_HOB_TYPE_GUID_EXTENSION, EFI_HOB_TYPE_CPU,
                          EFI_HOB_TYPE_END_OF_HOB_LIST};
  for (std::size_t i = 0; i < hobs.size(); ++i) EXPECT_EQ(hobs[i].type, types[i]) << "HOB " << i;

  EFI_HOB_HANDOFF_INFO_TABLE phit;
  std::memcpy(&phit, hobs[0].at, sizeof(phit));
  EXPECT_EQ(phit.Header.HobLength, sizeof(EFI_HOB_HANDOFF_INFO_TABLE));
  EXPECT_EQ(phit.Version, EFI_HOB_HANDOFF_TABLE_VERSION);
  EXPECT_EQ(phit.BootMode, BOOT_ON_S3_RESUME);
  EXPECT_EQ(phit.EfiMemoryTop, 0x40000000u);
  EXPECT_EQ(phit.EfiFreeMemoryBottom, 0x200000u);
  EXPECT_EQ(phit.EfiEndOfHobList, reinterpret_cast<std::uintptr_t>(hobs.back().at));

  // GUID HOBs: name at offset 8, data after the 24-byte header, length
  // rounded up to 8 with zero padding.
  EFI_HOB_GUID_TYPE guid_hob;
  std::memcpy(&guid_hob, hobs[1].at, sizeof(guid_hob));
  EXPECT_EQ(guid_hob.Name, kMemoryInfo);
  EXPECT_EQ(hobs[1].length, 32u);
  EXPECT_EQ(std::memcmp(hobs[1].at + sizeof(EFI_HOB_GUID_TYPE), memory_info.data(), memory_info.size()), 0);
  // Offset 24 + 5 = 29 is the first padding byte.
  EXPECT_EQ(hobs[1].at[sizeof(EFI_HOB_GUID_TYPE) + memory_info.size()], 0);
  EXPECT_EQ(hobs[4].length, sizeof(EFI_HOB_GUID_TYPE) + processor_info.size());

  EFI_HOB_RESOURCE_DESCRIPTOR resource;
  std::memcpy(&resource, hobs[2].at, sizeof(resource));
  EXPECT_EQ(resource.ResourceType, EFI_RESOURCE_SYSTEM_MEMORY);
  EXPECT_EQ(resource.PhysicalStart, 0x100000u);
  EXPECT_EQ(resource.ResourceLength, 0x3FF00000u);
  EFI_HOB_MEMORY_ALLOCATION allocation;
  std::memcpy(&allocation, hobs[3].at, sizeof(allocation));
  EXPECT_EQ(allocation.AllocDescriptor.MemoryType, EfiBootServicesData);
  EXPECT_EQ(allocation.AllocDescriptor.MemoryBaseAddress, 0x3F000000u);
  EXPECT_EQ(allocation.AllocDescriptor.MemoryLength, 0x1000u);

  EFI_HOB_CPU cpu;
  std::memcpy(&cpu, hobs[5].at, sizeof(cpu));
  EXPECT_EQ(cpu.SizeOfMemorySpace, 39);
  EXPECT_EQ(cpu.SizeOfIoSpace, 16);
}

TEST_F(HobListTest, ListLivesInPlatformBootServicesPages) {
  void* installed = InstallHobList(platform(), HobListBuilder());
  ASSERT_NE(installed, nullptr);
  // Without this flag the test would pass even if no allocation matched the list's address.
  bool found = false;
  for (const PhysicalMemory::Allocation& a : platform().memory().Outstanding()) {
    if (a.address != reinterpret_cast<std::uintptr_t>(installed)) continue;
    found = true;
    EXPECT_FALSE(a.pool);
    EXPECT_EQ(a.type, EfiBootServicesData);
    EXPECT_EQ(a.owner, "platform");
  }
  EXPECT_TRUE(found);
  // The list is still allocated at this point, yet pages owned by the platform do not count as
  // leaks.
  EXPECT_TRUE(platform().memory().LeakReport().empty());
}

TEST_F(HobListTest, SmallestListIsPhitCpuAndEnd) {
  std::vector<std::uint8_t> bytes = HobListBuilder().Bytes();
  ASSERT_EQ(bytes.size(), sizeof(EFI_HOB_HANDOFF_INFO_TABLE) + sizeof(EFI_HOB_CPU) + sizeof(EFI_HOB_GENERIC_HEADER));
  std::vector<WalkedHob> hobs = Walk(bytes.data(), bytes.size());
  ASSERT_EQ(hobs.size(), 3u);
  EFI_HOB_HANDOFF_INFO_TABLE phit;
  std::memcpy(&phit, bytes.data(), sizeof(phit));
  EXPECT_EQ(phit.BootMode, BOOT_WITH_FULL_CONFIGURATION);
  // With no address given the list is laid out from 0, so the stored end address equals the end
  // HOB's offset.
  EXPECT_EQ(phit.EfiEndOfHobList, bytes.size() - sizeof(EFI_HOB_GENERIC_HEADER));
}

TEST_F(HobListTest, MalformedListsAreBuiltAsAsked) {
  // A GUID HOB whose length runs past the end of the list, and no end HOB.
  EFI_HOB_GUID_TYPE overlong{{EFI_HOB_TYPE_GUID_EXTENSION, 0x1000, 0}, kMemoryInfo};
  // Holds just the 24 bytes of the structure, while its length field claims 0x1000.
  std::vector<std::uint8_t> raw(sizeof(overlong));
  std::memcpy(raw.data(), &overlong, sizeof(overlong));
  HobListBuilder builder;
  builder.AddRawBytes(raw).OmitEndOfList();
  std::vector<std::uint8_t> bytes = builder.Bytes();
  // The CPU HOB is still added after the raw bytes; only the 8-byte end HOB is left out.
  ASSERT_EQ(bytes.size(), sizeof(EFI_HOB_HANDOFF_INFO_TABLE) + raw.size() + sizeof(EFI_HOB_CPU));
  EXPECT_EQ(std::memcmp(bytes.data() + sizeof(EFI_HOB_HANDOFF_INFO_TABLE), raw.data(), raw.size()), 0);

  // A list that is nothing but the end HOB.
  const EFI_HOB_GENERIC_HEADER end{EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  std::vector<std::uint8_t> only_end(sizeof(end));
  std::memcpy(only_end.data(), &end, sizeof(end));
  void* installed = InstallHobBytes(platform(), only_end);
  ASSERT_NE(installed, nullptr);
  EXPECT_EQ(HobListFromConfigurationTable(st()), installed);
  EXPECT_EQ(std::memcmp(installed, only_end.data(), only_end.size()), 0);
}

TEST_F(HobListTest, GuidHobDataMustFitASixteenBitLength) {
  HobListBuilder builder;
  // 0xFFF8 is the largest multiple of 8 that a 16-bit length can hold, which leaves 65528 - 24 =
  // 65504 bytes of data. One byte more would round up to 0x10000.
  std::vector<std::uint8_t> largest(0xFFF8 - sizeof(EFI_HOB_GUID_TYPE));
  EXPECT_NO_THROW(builder.AddGuidHob(kMemoryInfo, largest));
  std::vector<std::uint8_t> too_large(largest.size() + 1);
  EXPECT_THROW(builder.AddGuidHob(kMemoryInfo, too_large), std::length_error);
}

TEST_F(HobListTest, InstallingAgainReplacesTheEntry) {
  void* first = InstallHobList(platform(), HobListBuilder());
  void* second = InstallHobList(platform(), HobListBuilder().SetBootMode(BOOT_IN_RECOVERY_MODE));
  // The second install uses new pages instead of overwriting the first list, so the pointer in the
  // table shows which list is current.
  ASSERT_NE(first, second);
  EXPECT_EQ(HobListFromConfigurationTable(st()), second);
  EXPECT_EQ(st()->NumberOfTableEntries, 1u);
}

TEST_F(HobListTest, NoPagesIsAFaultAndNoEntry) {
  // Makes the very next allocation fail, so the install has no pages for the list. It must then
  // return null, record one fault and leave the configuration table without an entry.
  platform().memory().FailNthAllocation(1);
  EXPECT_EQ(InstallHobList(platform(), HobListBuilder()), nullptr);
  ExpectOneFault("InstallHobList");
  EXPECT_EQ(HobListFromConfigurationTable(st()), nullptr);
}

}  // namespace
}  // namespace dxesim

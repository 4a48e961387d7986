// Page and pool allocation through the boot services: placement, the memory
// map, statuses for bad arguments, fill patterns and injected failures.
#include <cstring>
#include <string>

#include "memory_test_support.h"

namespace dxesim::testing {
namespace {

// Drives page and pool allocation through the boot services and checks the results against the
// memory map and the allocator's own records. Three kinds of memory appear throughout: low RAM
// below the legacy areas, RAM from 1 MiB up to ram_top, and RAM above 4 GiB, from which
// unrestricted requests are served. Freed memory passes through a quarantine before it is handed
// out again, so several tests depend on the order of their allocations and frees. Many tests free
// what they took and finish by checking that nothing is outstanding.
TEST_F(MemoryTest, AllocateMaxAddressEndsAtOrBelowTheLimit) {
  struct Case {
    UINT64 max;
    UINTN pages;
    UINT64 expected;  // allocations come top-down from the highest free RAM that fits
  };
  const UINT64 top = memory().ram_top();
  // The blocks stay allocated until the loop is done, so each case sees the earlier ones as taken.
  std::vector<std::pair<EFI_PHYSICAL_ADDRESS, UINTN>> taken;
  // The order of the cases matters. With limit 0x9FFFF two pages end at 0xA0000 and start at
  // 0x9E000. The later limit 0x1007FF cuts off the page at 0x100000, so that request drops below
  // the legacy areas and finds 0x9E000 and 0x9F000 taken, which leaves 0x9D000.
  for (const Case& c : {Case{0xFFFFFFFF, 4, top - 4 * EFI_PAGE_SIZE}, Case{0x1FFFFF, 16, 0x1F0000},
                        Case{0x200FFF, 1, 0x200000}, Case{0x9FFFF, 2, 0x9E000},
                        // a limit inside the first page above 1 MiB leaves only low memory
                        Case{0x100000 + 0x7FF, 1, 0x9D000},
                        // the whole 64-bit space: RAM above 4 GiB comes first
                        Case{~UINT64{0}, 1, memory().high_top() - EFI_PAGE_SIZE}}) {
    // The argument is the limit on the way in and the address of the allocation on the way out.
    EFI_PHYSICAL_ADDRESS address = c.max;
    ASSERT_EQ(bs()->AllocatePages(AllocateMaxAddress, EfiACPIReclaimMemory, c.pages, &address), EFI_SUCCESS)
        << std::hex << c.max;
    EXPECT_EQ(address, c.expected) << std::hex << c.max;
    // The limit is inclusive and applies to the last byte: a page at 0x200000 ends at 0x200FFF,
    // exactly the limit of its case.
    EXPECT_LE(address + c.pages * EFI_PAGE_SIZE - 1, c.max);
    EXPECT_EQ(MapTypeAt(address), EfiACPIReclaimMemory);
    taken.emplace_back(address, c.pages);
  }
  for (auto [address, pages] : taken) EXPECT_EQ(bs()->FreePages(address, pages), EFI_SUCCESS);
  // Nothing but page zero below 0x1000.
  EFI_PHYSICAL_ADDRESS address = 0xFFF;
  EXPECT_EQ(bs()->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 1, &address), EFI_OUT_OF_RESOURCES);
}

TEST_F(MemoryTest, AllocateMaxAddressBelowTheLegacyAreasUsesLowMemory) {
  EFI_PHYSICAL_ADDRESS address = 0xFFFFF;  // top of the first MiB
  ASSERT_EQ(bs()->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 1, &address), EFI_SUCCESS);
  // The limit allows everything up to 0xFFFFF, but the range from kLegacyHoleBase to 1 MiB is
  // never handed out, so the page just below the hole is the highest one left.
  EXPECT_EQ(address, PhysicalMemory::kLegacyHoleBase - EFI_PAGE_SIZE);
  EXPECT_EQ(bs()->FreePages(address, 1), EFI_SUCCESS);
}

TEST_F(MemoryTest, AllocateAddressTakesExactlyThatRangeOnce) {
  // Three pages cover 0x300000 to 0x302FFF. The refused requests below ask for two pages each, so
  // 0x2FF000 collides through its second page, and the page just below ram_top fails because its
  // second page lies past the end.
  EFI_PHYSICAL_ADDRESS address = 0x300000;
  ASSERT_EQ(bs()->AllocatePages(AllocateAddress, EfiRuntimeServicesData, 3, &address), EFI_SUCCESS);
  EXPECT_EQ(address, 0x300000u);
  // Overlapping requests, the legacy areas, page zero and memory past the top
  // are not available.
  for (UINT64 taken : std::initializer_list<UINT64>{0x300000, 0x302000, 0x2FF000, 0xA0000, 0xE0000, 0xFF000, 0x0,
                       platform().memory().ram_top(), platform().memory().ram_top() - EFI_PAGE_SIZE}) {
    EFI_PHYSICAL_ADDRESS again = taken;
    EXPECT_EQ(bs()->AllocatePages(AllocateAddress, EfiBootServicesData, 2, &again), EFI_NOT_FOUND)
        << std::hex << taken;
  }
  EXPECT_EQ(bs()->FreePages(0x300000, 3), EFI_SUCCESS);
  // A page from the middle of the freed range can be taken at once, since a request for a fixed
  // address may take pages back out of the quarantine.
  address = 0x301000;
  EXPECT_EQ(bs()->AllocatePages(AllocateAddress, EfiBootServicesData, 1, &address), EFI_SUCCESS);
  EXPECT_EQ(bs()->FreePages(address, 1), EFI_SUCCESS);
}

TEST_F(MemoryTest, AnyPagesAreIdentityMappedRamFilledWithAPattern) {
  EFI_PHYSICAL_ADDRESS address = 0;
  ASSERT_EQ(bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, 8, &address), EFI_SUCCESS);
  // From RAM above 4 GiB, as on a machine with more than 4 GiB.
  EXPECT_GE(address, memory().high_base());
  EXPECT_LE(address + 8 * EFI_PAGE_SIZE, memory().high_top());
  EXPECT_TRUE(memory().IsMapped(address, 8 * EFI_PAGE_SIZE));
  // Simulated physical memory is mapped at its own address, so the returned number can be used
  // directly as a pointer.
  auto* bytes = reinterpret_cast<std::uint8_t*>(address);
  // UEFI does not clear allocations; neither do we.
  for (std::size_t i = 0; i < 8 * EFI_PAGE_SIZE; i += 511) EXPECT_EQ(bytes[i], PhysicalMemory::kFreshPattern);
  bytes[0] = 0x12;
  // The first and last bytes are written to show that the whole range is backed by memory.
  bytes[8 * EFI_PAGE_SIZE - 1] = 0x34;
  EXPECT_EQ(bs()->FreePages(address, 8), EFI_SUCCESS);
}

TEST_F(MemoryTest, PoolComesFromAbove4GiBAndTheLowMemoryLimitHolds) {
  void* pool = nullptr;
  ASSERT_EQ(bs()->AllocatePool(EfiBootServicesData, 64, &pool), EFI_SUCCESS);
  const auto address = reinterpret_cast<UINT64>(pool);
  EXPECT_GE(address, memory().high_base());
  EXPECT_LT(address, memory().high_top());
  // The address cut to 32 bits lands above low RAM, where nothing is mapped.
  EXPECT_FALSE(memory().IsMapped(address & 0xFFFFFFFF, 1));
  EXPECT_EQ(MapTypeAt(address), EfiBootServicesData);
  EXPECT_EQ(memory().OwnerOf(address), "host");
  std::string why;
  EXPECT_TRUE(memory().Accessible(address, 64, &why)) << why;
  // The bounds follow the requested size to the byte: 64 bytes are accessible, the 65th is not.
  EXPECT_FALSE(memory().Accessible(address, 65, &why));
  // Below 4 GiB when asked, even with RAM above it free.
  EFI_PHYSICAL_ADDRESS below = 0xFFFFFFFF;
  ASSERT_EQ(bs()->AllocatePages(AllocateMaxAddress, EfiACPIMemoryNVS, 2, &below), EFI_SUCCESS);
  EXPECT_LE(below + 2 * EFI_PAGE_SIZE, memory().ram_top());
  EXPECT_EQ(bs()->FreePages(below, 2), EFI_SUCCESS);
  EXPECT_EQ(bs()->FreePool(pool), EFI_SUCCESS);
}

TEST_F(MemoryTest, PartOfAPageAllocationCanBeFreedAndTheRestStaysAllocated) {
  EFI_PHYSICAL_ADDRESS a = 0;
  ASSERT_EQ(bs()->AllocatePages(AllocateAnyPages, EfiACPIReclaimMemory, 6, &a), EFI_SUCCESS);
  // Frees pages 2 and 3 of 0 to 5, which splits the allocation into pages 0 to 1 and pages 4 to 5.
  EXPECT_EQ(bs()->FreePages(a + 2 * EFI_PAGE_SIZE, 2), EFI_SUCCESS);  // the middle
  EXPECT_EQ(MapTypeAt(a + 2 * EFI_PAGE_SIZE), EfiConventionalMemory);
  EXPECT_EQ(MapTypeAt(a + EFI_PAGE_SIZE), EfiACPIReclaimMemory);
  EXPECT_EQ(MapTypeAt(a + 4 * EFI_PAGE_SIZE), EfiACPIReclaimMemory);
  // What is left is two allocations of the same owner, each freed on its own.
  const std::vector<PhysicalMemory::Allocation> live = memory().Outstanding();
  ASSERT_EQ(live.size(), 2u);
  // Relies on Outstanding listing allocations by rising address.
  EXPECT_EQ(live[0].address, a);
  EXPECT_EQ(live[1].address, a + 4 * EFI_PAGE_SIZE);
  EXPECT_EQ(live[1].owner, "host");
  EXPECT_EQ(bs()->FreePages(a, 1), EFI_SUCCESS);  // the first page of the head
  EXPECT_EQ(bs()->FreePages(a + EFI_PAGE_SIZE, 1), EFI_SUCCESS);
  EXPECT_EQ(bs()->FreePages(a + 4 * EFI_PAGE_SIZE, 2), EFI_SUCCESS);
  EXPECT_TRUE(memory().Outstanding().empty());
}

TEST_F(MemoryTest, TheQuarantineGivesWayWhenNothingElseIsFree) {
  // Fill low memory below 1 MiB page by page, free it all, and take it all
  // again: the freed pages are quarantined, but never at the cost of a
  // request that only they can satisfy.
  std::vector<EFI_PHYSICAL_ADDRESS> taken;
  // The limit has to be set again for each request, because a successful call overwrites it with
  // the address it returned.
  for (EFI_PHYSICAL_ADDRESS address = 0xFFFFF;
       bs()->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 1, &address) == EFI_SUCCESS; address = 0xFFFFF)
    taken.push_back(address);
  for (EFI_PHYSICAL_ADDRESS address : taken) ASSERT_EQ(bs()->FreePages(address, 1), EFI_SUCCESS);
  EXPECT_GT(memory().QuarantinedBytes(), 0u);
  std::size_t again = 0;
  for (EFI_PHYSICAL_ADDRESS address = 0xFFFFF;
       bs()->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 1, &address) == EFI_SUCCESS; address = 0xFFFFF) {
    ++again;
    taken.push_back(address);
  }
  // The vector holds both rounds by now, so half its size is the number of pages in the first
  // round. Equal counts mean that every freed page could be had again.
  EXPECT_EQ(again, taken.size() / 2);
  // Only the second half is freed here, since the entries of the first half were already given
  // back above.
  for (std::size_t i = taken.size() / 2; i < taken.size(); ++i) ASSERT_EQ(bs()->FreePages(taken[i], 1), EFI_SUCCESS);
}

TEST_F(MemoryTest, TheQuarantineLetsTheOldestGoOnceItHoldsItsLimit) {
  // A freed buffer's slot comes back only when the frees after it have
  // filled the quarantine, and then first. Freed pages taken back out of
  // turn (AllocateAddress) are not let go a second time when their turn comes.
  void* first = nullptr;
  ASSERT_EQ(bs()->AllocatePool(EfiBootServicesData, 100, &first), EFI_SUCCESS);
  ASSERT_EQ(bs()->FreePool(first), EFI_SUCCESS);
  // A single freed buffer is in quarantine, so this is the cost of one slot. It is larger than the
  // 100 bytes asked for.
  const std::uint64_t slot = memory().QuarantinedBytes();
  ASSERT_GT(slot, 100u);
  EFI_PHYSICAL_ADDRESS pages = 0;
  ASSERT_EQ(bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, 2, &pages), EFI_SUCCESS);
  ASSERT_EQ(bs()->FreePages(pages, 2), EFI_SUCCESS);
  EFI_PHYSICAL_ADDRESS taken = pages;
  ASSERT_EQ(bs()->AllocatePages(AllocateAddress, EfiACPIMemoryNVS, 2, &taken), EFI_SUCCESS);
  // Taking the two pages back by address removed their bytes from the quarantine, and only the
  // first buffer's slot is still counted.
  EXPECT_EQ(memory().QuarantinedBytes(), slot);

  // The number of whole slots that fit in the quarantine. If it were 4, the first buffer plus 4
  // later frees would make 5 slots, so the fourth free would push the first buffer out and leave 4
  // behind.
  const std::uint64_t held = PhysicalMemory::kQuarantineBytes / slot;
  std::uint64_t frees = 0;
  void* buffer = nullptr;
  for (;;) {
    ASSERT_EQ(bs()->AllocatePool(EfiBootServicesData, 100, &buffer), EFI_SUCCESS);
    // Getting the first address back is the sign that its slot has been let go.
    if (buffer == first) break;
    ASSERT_EQ(bs()->FreePool(buffer), EFI_SUCCESS);
    // Also bounds the loop, which would otherwise not end if the first buffer never came back.
    ASSERT_LE(++frees, held) << "the first buffer was not let go in time";
  }
  EXPECT_EQ(frees, held);
  EXPECT_EQ(memory().QuarantinedBytes(), frees * slot);
  // One more free passes the pages' turn: they stay the NVS allocation's.
  ASSERT_EQ(bs()->FreePool(buffer), EFI_SUCCESS);
  EXPECT_EQ(MapTypeAt(pages), EfiACPIMemoryNVS);
  EFI_PHYSICAL_ADDRESS twice = pages;
  // The pages' old place in the quarantine queue has now come up. If it had released them again,
  // this request would get a page that is still allocated.
  EXPECT_EQ(bs()->AllocatePages(AllocateAddress, EfiBootServicesData, 1, &twice), EFI_NOT_FOUND);
  EXPECT_EQ(bs()->FreePages(taken, 2), EFI_SUCCESS);
  EXPECT_TRUE(TakeFaults().empty());
}

TEST_F(MemoryTest, AnAllocateAddressNoRamCouldHoldLeavesTheQuarantineAlone) {
  // A page count larger than all RAM is refused without taking quarantined
  // pages back out of turn (the range it names would cover every one above
  // the address).
  EFI_PHYSICAL_ADDRESS pages = 0;
  ASSERT_EQ(bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, 2, &pages), EFI_SUCCESS);
  ASSERT_EQ(bs()->FreePages(pages, 2), EFI_SUCCESS);
  const std::uint64_t held = memory().QuarantinedBytes();
  // These counts amount to 2^52 and 2^63 bytes, far more than any RAM in the model.
  for (UINTN count : {UINTN{1} << 40, UINTN{1} << 51}) {
    // Starts one page below the freed pair, so the range asked for would include both quarantined
    // pages.
    EFI_PHYSICAL_ADDRESS at = pages - EFI_PAGE_SIZE;
    EXPECT_EQ(bs()->AllocatePages(AllocateAddress, EfiBootServicesData, count, &at), EFI_NOT_FOUND) << count;
    EXPECT_EQ(memory().QuarantinedBytes(), held) << count;
  }
  // The result is ignored, so this test says nothing about whether the refused calls also record
  // faults.
  TakeFaults();
}

TEST_F(MemoryTest, TheLegacyBiosRegionIsWritableButNeverAllocated) {
  auto* legacy = reinterpret_cast<std::uint8_t*>(PhysicalMemory::kLegacyBiosBase);
  legacy[0] = '_';
  // The region is 0x20000 bytes long, so this is its last byte.
  legacy[0x1FFFF] = 'P';
  // Covers the hole and the BIOS region together: 0xA0000 + 0x60000 = 0x100000.
  EXPECT_TRUE(memory().IsMapped(PhysicalMemory::kLegacyHoleBase, 0x60000));
  // Exhaust memory below the first MiB and check nothing came from the legacy areas.
  std::vector<EFI_PHYSICAL_ADDRESS> taken;
  for (;;) {
    EFI_PHYSICAL_ADDRESS address = 0xFFFFF;
    if (bs()->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 1, &address) != EFI_SUCCESS) break;
    EXPECT_LT(address, PhysicalMemory::kLegacyHoleBase);
    taken.push_back(address);
  }
  // Every page between the bottom of RAM and the hole was handed out, so the loop stopped because
  // low memory was used up and not for another reason.
  EXPECT_EQ(taken.size(), (PhysicalMemory::kLegacyHoleBase - memory().base()) / EFI_PAGE_SIZE);
  for (EFI_PHYSICAL_ADDRESS address : taken) EXPECT_EQ(bs()->FreePages(address, 1), EFI_SUCCESS);
}

TEST_F(MemoryTest, MemoryMapIsSortedDisjointAndTyped) {
  // The three variables start with what their allocation types expect: nothing in particular, an
  // upper limit and a fixed address.
  EFI_PHYSICAL_ADDRESS reclaim = 0, nvs = 0xFFFFFFFF, runtime = 0x200000;
  ASSERT_EQ(bs()->AllocatePages(AllocateAnyPages, EfiACPIReclaimMemory, 5, &reclaim), EFI_SUCCESS);
  ASSERT_EQ(bs()->AllocatePages(AllocateMaxAddress, EfiACPIMemoryNVS, 1, &nvs), EFI_SUCCESS);
  ASSERT_EQ(bs()->AllocatePages(AllocateAddress, EfiRuntimeServicesData, 2, &runtime), EFI_SUCCESS);
  void* pool = nullptr;
  // The type value lies in the range UEFI leaves to operating system loaders, so its pool page is
  // easy to tell apart in the map.
  ASSERT_EQ(bs()->AllocatePool(static_cast<EFI_MEMORY_TYPE>(0x80000001), 100, &pool), EFI_SUCCESS);

  const MemoryMap map = ReadMap();
  EXPECT_EQ(map.descriptor_size, PhysicalMemory::kDescriptorSize);
  // A reader must step by the reported descriptor size and not by sizeof, because the reported one
  // may be larger.
  EXPECT_GE(map.descriptor_size, sizeof(EFI_MEMORY_DESCRIPTOR));
  EXPECT_EQ(map.version, EFI_MEMORY_DESCRIPTOR_VERSION);
  EXPECT_EQ(map.key, memory().MapKey());
  ASSERT_FALSE(map.descriptors.empty());
  UINT64 covered_pages = 0;
  for (std::size_t i = 0; i < map.descriptors.size(); ++i) {
    const EFI_MEMORY_DESCRIPTOR& d = map.descriptors[i];
    EXPECT_EQ(d.PhysicalStart % EFI_PAGE_SIZE, 0u);
    EXPECT_GT(d.NumberOfPages, 0u);
    // The runtime attribute must be present on the two runtime types and absent on the others.
    EXPECT_EQ((d.Attribute & EFI_MEMORY_RUNTIME) != 0,
              d.Type == EfiRuntimeServicesData || d.Type == EfiRuntimeServicesCode);
    covered_pages += d.NumberOfPages;
    if (i == 0) continue;
    const EFI_MEMORY_DESCRIPTOR& p = map.descriptors[i - 1];
    // Gaps are allowed, as at the legacy hole, but overlaps are not.
    EXPECT_LE(p.PhysicalStart + p.NumberOfPages * EFI_PAGE_SIZE, d.PhysicalStart) << "descriptor " << i;
    // Neighbours of one type are merged.
    if (p.PhysicalStart + p.NumberOfPages * EFI_PAGE_SIZE == d.PhysicalStart) EXPECT_NE(p.Type, d.Type);
  }
  // All of RAM plus the legacy BIOS region, and not the hole.
  const UINT64 ram_pages = (PhysicalMemory::kLegacyHoleBase - memory().base() + memory().ram_top() -
                            PhysicalMemory::kHighRamBase + memory().high_top() - memory().high_base()) /
                           EFI_PAGE_SIZE;
  // The BIOS region adds 0x20000 / 0x1000 = 32 pages to the three RAM ranges. An overlap, a
  // missing range or a mapped hole would change the sum.
  EXPECT_EQ(covered_pages, ram_pages + 0x20000 / EFI_PAGE_SIZE);
  // All ones is the answer for an address that no descriptor covers.
  EXPECT_EQ(MapTypeAt(0xA0000), ~0u);
  EXPECT_EQ(MapTypeAt(0xE0000), EfiReservedMemoryType);
  EXPECT_EQ(MapTypeAt(0xFFFFF), EfiReservedMemoryType);
  // Looks at the last of the five pages, so the descriptor has to cover the allocation to its end.
  EXPECT_EQ(MapTypeAt(reclaim + 4 * EFI_PAGE_SIZE), EfiACPIReclaimMemory);
  EXPECT_EQ(MapTypeAt(nvs), EfiACPIMemoryNVS);
  EXPECT_EQ(MapTypeAt(runtime + EFI_PAGE_SIZE), EfiRuntimeServicesData);
  // Pool comes from pages of its own type.
  EXPECT_EQ(MapTypeAt(reinterpret_cast<UINT64>(pool)), 0x80000001u);
  EXPECT_EQ(MapTypeAt(0x100000 + 0x40000), EfiConventionalMemory);

  EXPECT_EQ(bs()->FreePool(pool), EFI_SUCCESS);
  EXPECT_EQ(bs()->FreePages(reclaim, 5), EFI_SUCCESS);
  EXPECT_EQ(bs()->FreePages(nvs, 1), EFI_SUCCESS);
  EXPECT_EQ(bs()->FreePages(runtime, 2), EFI_SUCCESS);
  // Everything freed: the pages are conventional memory again (the pool
  // pages stay while the freed buffer waits in the quarantine).
  const MemoryMap after = ReadMap();
  for (const EFI_MEMORY_DESCRIPTOR& d : after.descriptors)
    EXPECT_TRUE(d.Type == EfiConventionalMemory || d.Type == EfiReservedMemoryType || d.Type == 0x80000001u)
        << std::hex << d.PhysicalStart;
  EXPECT_EQ(MapTypeAt(reclaim), EfiConventionalMemory);
  EXPECT_EQ(MapTypeAt(nvs), EfiConventionalMemory);
  EXPECT_EQ(MapTypeAt(runtime), EfiConventionalMemory);
  EXPECT_TRUE(memory().Outstanding().empty());
}

TEST_F(MemoryTest, GetMemoryMapReportsTheSizeItNeeds) {
  // The buffer is too small on purpose; the call has to fail and report the needed size through
  // the same variable.
  UINTN size = PhysicalMemory::kDescriptorSize;  // room for one descriptor; the map has four
  UINTN key = 0, descriptor_size = 0;
  UINT32 version = 0;
  std::vector<std::uint8_t> buffer(size);
  EXPECT_EQ(bs()->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(buffer.data()), &key,
                               &descriptor_size, &version),
            EFI_BUFFER_TOO_SMALL);
  // With nothing allocated the map has one descriptor each for low RAM, the BIOS region, RAM from
  // 1 MiB and RAM above 4 GiB. An allocation made before the call could split a range and raise
  // the count.
  EXPECT_EQ(size, 4 * PhysicalMemory::kDescriptorSize);
  EXPECT_EQ(descriptor_size, PhysicalMemory::kDescriptorSize);
}

TEST_F(MemoryTest, MapKeyChangesWithEveryAllocationChange) {
  UINTN key = memory().MapKey();
  // Compares with the key seen by the previous call and then remembers the new one, so each call
  // reports just the changes since the last check.
  auto changed = [&] {
    const UINTN now = memory().MapKey();
    const bool result = now != key;
    key = now;
    return result;
  };
  EFI_PHYSICAL_ADDRESS pages = 0;
  void* pool = nullptr;
  void* second = nullptr;
  ASSERT_EQ(bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &pages), EFI_SUCCESS);
  EXPECT_TRUE(changed());
  ASSERT_EQ(bs()->AllocatePool(EfiBootServicesData, 32, &pool), EFI_SUCCESS);
  EXPECT_TRUE(changed());
  // This buffer fits in pool pages that already exist, so the map itself stays the same, yet the
  // key must still change.
  ASSERT_EQ(bs()->AllocatePool(EfiBootServicesData, 32, &second), EFI_SUCCESS);  // same pool pages
  EXPECT_TRUE(changed());
  ASSERT_EQ(bs()->FreePool(pool), EFI_SUCCESS);
  EXPECT_TRUE(changed());
  ASSERT_EQ(bs()->FreePool(second), EFI_SUCCESS);
  EXPECT_TRUE(changed());
  ASSERT_EQ(bs()->FreePages(pages, 1), EFI_SUCCESS);
  EXPECT_TRUE(changed());
  // Failed requests and reading the map change nothing.
  EFI_PHYSICAL_ADDRESS fixed = 0xE0000;
  EXPECT_EQ(bs()->AllocatePages(AllocateAddress, EfiBootServicesData, 1, &fixed), EFI_NOT_FOUND);
  ReadMap();
  // One check covers both the refused request and the map read, because the key was last sampled
  // before them.
  EXPECT_FALSE(changed());
}

TEST_F(MemoryTest, PoolBuffersAreAlignedDistinctAndPatterned) {
  std::vector<void*> buffers;
  // The sizes include 0, which still succeeds and yields a buffer of its own, values that are not
  // multiples of 8, both sides of a page boundary and buffers of many pages.
  for (UINTN size : {0u, 1u, 7u, 8u, 13u, 100u, 4095u, 4096u, 70000u, 300000u}) {
    void* buffer = nullptr;
    ASSERT_EQ(bs()->AllocatePool(EfiBootServicesData, size, &buffer), EFI_SUCCESS) << size;
    EXPECT_EQ(reinterpret_cast<UINT64>(buffer) % 8, 0u) << size;
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    for (UINTN i = 0; i < size; ++i) ASSERT_EQ(bytes[i], PhysicalMemory::kFreshPattern) << size;
    if (size != 0) std::memset(buffer, 0x5A, size);  // all of it is writable
    buffers.push_back(buffer);
  }
  const std::vector<PhysicalMemory::Allocation> live = memory().Outstanding();
  // The zero-size buffer counts as an allocation too, so ten are expected.
  ASSERT_EQ(live.size(), buffers.size());
  for (std::size_t i = 1; i < live.size(); ++i)
    EXPECT_LE(live[i - 1].address + live[i - 1].size, live[i].address);
  for (void* buffer : buffers) EXPECT_EQ(bs()->FreePool(buffer), EFI_SUCCESS);
}

TEST_F(MemoryTest, NoRoomIsOutOfResources) {
  EFI_PHYSICAL_ADDRESS address = 0;
  // More than either RAM range holds in one run.
  const UINT64 largest = std::max(memory().ram_top(), memory().high_top() - memory().high_base());
  // ram_top is measured from address 0 and so overstates the lower range, which only makes the
  // request larger. One page more than the larger value cannot fit in either range.
  const UINTN too_many = largest / EFI_PAGE_SIZE + 1;
  EXPECT_EQ(bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, too_many, &address), EFI_OUT_OF_RESOURCES);
  // This page count times 4096 does not fit in 64 bits, so a size computed without an overflow
  // check would wrap around.
  EXPECT_EQ(bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, ~UINTN{0}, &address), EFI_OUT_OF_RESOURCES);
  void* buffer = nullptr;
  EXPECT_EQ(bs()->AllocatePool(EfiBootServicesData, largest, &buffer), EFI_OUT_OF_RESOURCES);
  // Adding anything to this size, even to round it up, would wrap to a small number.
  EXPECT_EQ(bs()->AllocatePool(EfiBootServicesData, ~UINTN{0}, &buffer), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(memory().Outstanding().empty());
}

// Bad arguments: the status UEFI gives, and a fault naming the service.
TEST_F(MemoryTest, BadArgumentsGetTheirStatusAndAFault) {
  struct Case {
    const char* what;
    const char* service;
    EFI_STATUS expected;
    // A plain function pointer, so the lambdas in the table cannot capture. The variables they
    // share are static for that reason.
    EFI_STATUS (*call)(EFI_BOOT_SERVICES*);
  };
  static EFI_PHYSICAL_ADDRESS out = 0;
  static void* buffer = nullptr;
  static UINTN size = 0, key = 0, descriptor_size = 0;
  static UINT32 version = 0;
  const Case cases[] = {
      {"allocate type past the last", "AllocatePages", EFI_INVALID_PARAMETER,
       [](EFI_BOOT_SERVICES* b) { return b->AllocatePages(MaxAllocateType, EfiBootServicesData, 1, &out); }},
      {"conventional memory", "AllocatePages", EFI_INVALID_PARAMETER,
       [](EFI_BOOT_SERVICES* b) { return b->AllocatePages(AllocateAnyPages, EfiConventionalMemory, 1, &out); }},
      {"persistent memory", "AllocatePages", EFI_INVALID_PARAMETER,
       [](EFI_BOOT_SERVICES* b) { return b->AllocatePages(AllocateAnyPages, EfiPersistentMemory, 1, &out); }},
      {"type between the last and the OEM range", "AllocatePages", EFI_INVALID_PARAMETER,
       [](EFI_BOOT_SERVICES* b) {
         // One below 0x70000000, where the OEM range begins.
         return b->AllocatePages(AllocateAnyPages, static_cast<EFI_MEMORY_TYPE>(0x6FFFFFFF), 1, &out);
       }},
      {"null Memory", "AllocatePages", EFI_INVALID_PARAMETER,
       [](EFI_BOOT_SERVICES* b) { return b->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, nullptr); }},
      {"Memory pointing into page zero", "AllocatePages", EFI_INVALID_PARAMETER,
       [](EFI_BOOT_SERVICES* b) {
         return b->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, reinterpret_cast<EFI_PHYSICAL_ADDRESS*>(8));
       }},
      {"zero pages", "AllocatePages", EFI_INVALID_PARAMETER,
       [](EFI_BOOT_SERVICES* b) { return b->AllocatePages(AllocateAnyPages, EfiBootServicesData, 0, &out); }},
      {"unaligned fixed address", "AllocatePages", EFI_NOT_FOUND,
       [](EFI_BOOT_SERVICES* b) {
         // Half a page past 0x200000. The variable is shared and may hold an earlier result, so
         // the case sets it itself.
         out = 0x200800;
         return b->AllocatePages(AllocateAddress, EfiBootServicesData, 1, &out);
       }},
      {"unaligned FreePages", "FreePages", EFI_INVALID_PARAMETER,
       [](EFI_BOOT_SERVICES* b) { return b->FreePages(0x200010, 1); }},
      {"pool of conventional memory", "AllocatePool", EFI_INVALID_PARAMETER,
       [](EFI_BOOT_SERVICES* b) { return b->AllocatePool(EfiConventionalMemory, 8, &buffer); }},
      {"pool of an unknown type", "AllocatePool", EFI_INVALID_PARAMETER,
       [](EFI_BOOT_SERVICES* b) { return b->AllocatePool(EfiMaxMemoryType, 8, &buffer); }},
      {"null Buffer", "AllocatePool", EFI_INVALID_PARAMETER,
       [](EFI_BOOT_SERVICES* b) { return b->AllocatePool(EfiBootServicesData, 8, nullptr); }},
      {"Buffer pointing into free memory", "AllocatePool", EFI_INVALID_PARAMETER,
       [](EFI_BOOT_SERVICES* b) { return b->AllocatePool(EfiBootServicesData, 8, reinterpret_cast<void**>(0x300000)); }},
      {"FreePool of null", "FreePool", EFI_INVALID_PARAMETER, [](EFI_BOOT_SERVICES* b) { return b->FreePool(nullptr); }},
      {"null MemoryMapSize", "GetMemoryMap", EFI_INVALID_PARAMETER,
       [](EFI_BOOT_SERVICES* b) { return b->GetMemoryMap(nullptr, nullptr, &key, &descriptor_size, &version); }},
      {"null MemoryMap with a large size", "GetMemoryMap", EFI_INVALID_PARAMETER,
       [](EFI_BOOT_SERVICES* b) {
         // One megabyte is ample for the map, so the null buffer is the only reason left for the
         // refusal.
         size = 1 << 20;
         return b->GetMemoryMap(&size, nullptr, &key, &descriptor_size, &version);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(bs()), c.expected);
    // Faults are checked after every case, so one case's fault cannot be mistaken for another's.
    ExpectOneFault(c.service);
  }
  EXPECT_TRUE(memory().Outstanding().empty());
}

TEST_F(MemoryTest, OemAndOsMemoryTypesAreAllocatable) {
  // The first and last values of the OEM range and of the OS loader range.
  for (std::uint32_t type : {0x70000000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    EFI_PHYSICAL_ADDRESS address = 0;
    ASSERT_EQ(bs()->AllocatePages(AllocateAnyPages, static_cast<EFI_MEMORY_TYPE>(type), 1, &address), EFI_SUCCESS);
    EXPECT_EQ(MapTypeAt(address), type);
    EXPECT_EQ(bs()->FreePages(address, 1), EFI_SUCCESS);
  }
}

TEST_F(MemoryTest, InjectedFailuresHitTheNthAllocationOrAType) {
  void* buffer = nullptr;
  EFI_PHYSICAL_ADDRESS address = 0;
  // Pool and page requests share one countdown: the pool request is number one, the first page
  // request is number two and fails, and the next succeeds because the injection fires once.
  memory().FailNthAllocation(2);
  EXPECT_EQ(bs()->AllocatePool(EfiBootServicesData, 8, &buffer), EFI_SUCCESS);
  EXPECT_EQ(bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &address), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &address), EFI_SUCCESS);
  EXPECT_EQ(bs()->FreePages(address, 1), EFI_SUCCESS);
  EXPECT_EQ(bs()->FreePool(buffer), EFI_SUCCESS);

  // The host interface counts too, and reports the failure as no buffer.
  memory().FailNthAllocation(1);
  EXPECT_EQ(memory().AllocatePoolFor(EfiBootServicesData, 16, "platform"), nullptr);

  // Unlike the countdown, this failure lasts: all three requests of the type fail while another
  // type still succeeds.
  memory().FailAllocationsOfType(EfiACPIMemoryNVS);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(bs()->AllocatePool(EfiACPIMemoryNVS, 8, &buffer), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(bs()->AllocatePool(EfiBootServicesData, 8, &buffer), EFI_SUCCESS);
  EXPECT_EQ(bs()->FreePool(buffer), EFI_SUCCESS);
  address = 0x400000;
  // The failure by type also applies to page requests at a fixed address.
  EXPECT_EQ(bs()->AllocatePages(AllocateAddress, EfiACPIMemoryNVS, 1, &address), EFI_OUT_OF_RESOURCES);

  memory().FailNthAllocation(5);
  // Has to cancel both the new countdown and the earlier failure by type. Six requests of the NVS
  // type follow, so a countdown left at 5 would show at i = 4 and a type failure at i = 0.
  memory().ClearInjectedFailures();
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(bs()->AllocatePool(EfiACPIMemoryNVS, 8, &buffer), EFI_SUCCESS) << i;
    EXPECT_EQ(bs()->FreePool(buffer), EFI_SUCCESS);
  }
  EXPECT_TRUE(memory().Outstanding().empty());
}

TEST_F(MemoryTest, RefusedArgumentsDoNotCountAsAllocations) {
  memory().FailNthAllocation(1);
  void* buffer = nullptr;
  // The refused type must not use up the countdown of 1, which is why the next valid request is
  // the one that fails.
  EXPECT_EQ(bs()->AllocatePool(EfiConventionalMemory, 8, &buffer), EFI_INVALID_PARAMETER);
  ExpectOneFault("AllocatePool");
  EXPECT_EQ(bs()->AllocatePool(EfiBootServicesData, 8, &buffer), EFI_OUT_OF_RESOURCES);
}

TEST_F(MemoryTest, CopyMemHandlesOverlapAndSetMemFills) {
  auto* buffer = static_cast<std::uint8_t*>(memory().AllocatePoolFor(EfiBootServicesData, 16, "host"));
  ASSERT_NE(buffer, nullptr);
  for (int i = 0; i < 16; ++i) buffer[i] = static_cast<std::uint8_t>(i);
  // Bytes 0 to 9 move to positions 2 to 11. A plain ascending copy would overwrite source bytes
  // before reading them and leave 1 at position 11 instead of 9.
  bs()->CopyMem(buffer + 2, buffer, 10);  // forward overlap
  EXPECT_EQ(buffer[2], 0);
  EXPECT_EQ(buffer[11], 9);
  // Positions 4 to 11 now hold 2 to 9, and these land at positions 0 to 7.
  bs()->CopyMem(buffer, buffer + 4, 8);  // backward overlap
  EXPECT_EQ(buffer[0], 2);
  EXPECT_EQ(buffer[7], 9);
  bs()->SetMem(buffer, 16, 0xEE);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(buffer[i], 0xEE);
  // Host memory (a driver's own data) is fine too.
  std::uint8_t local[4] = {1, 2, 3, 4};
  bs()->CopyMem(buffer, local, sizeof(local));
  EXPECT_EQ(buffer[3], 4);
  // With a length of 0 the null pointers are not looked at and raise no error.
  bs()->CopyMem(nullptr, nullptr, 0);  // nothing to do
  // Freed through the host interface under the same owner name it was allocated with.
  EXPECT_EQ(memory().FreePoolFrom(buffer, "host"), EFI_SUCCESS);
}

}  // namespace
}  // namespace dxesim::testing

// Misuse of the memory services: each kind is refused with the UEFI status
// and recorded as a fault naming the image and the service; freed memory is
// poisoned; nothing a driver does crashes the host.
#include <cstring>
#include <functional>
#include <string>

#include "dxesim/status_codes.h"
#include "memory_test_support.h"

namespace dxesim::testing {
namespace {

using ::testing::HasSubstr;

// Makes the mistakes a driver could make with the memory services, mostly through the boot
// services table, and checks both what the caller gets back and what lands in the fault list.
// Kinds of misuse that share a pattern are rows of a table, each with a callable that a loop runs
// before it looks for exactly one new fault. Set-up and clean-up calls must therefore succeed
// without recording anything. TakeFaults() and ExpectOneFault() have to run after each faulting
// step, or its fault would be counted with the next one. The remaining tests cover who is named in
// a fault, overruns, poisoning, the end of boot services and the task priority level.
struct FaultCase {
  const char* what;
  const char* service;
  // In the table below, FreePages answers EFI_INVALID_PARAMETER only for an address that is not
  // page aligned and EFI_NOT_FOUND for the rest; FreePool answers EFI_INVALID_PARAMETER
  // throughout.
  EFI_STATUS expected;
  const char* message;  // part of the fault message
  // Sets up, makes the faulting call (returning its status) and cleans up.
  std::function<EFI_STATUS(EFI_BOOT_SERVICES*)> run;
};

// EXPECT is used because ASSERT macros need a function returning void. After a failed allocation
// the test therefore goes on with whatever is in the address, which starts as 0.
EFI_PHYSICAL_ADDRESS Pages(EFI_BOOT_SERVICES* bs, UINTN count) {
  EFI_PHYSICAL_ADDRESS address = 0;
  EXPECT_EQ(bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, count, &address), EFI_SUCCESS);
  return address;
}

// All buffers from here have the type EfiBootServicesData and so share that type's pool. Tests
// that depend on a pool nobody has used yet allocate with another type instead.
void* Pool(EFI_BOOT_SERVICES* bs, UINTN size) {
  void* buffer = nullptr;
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, size, &buffer), EFI_SUCCESS);
  return buffer;
}

// The rows run in order on one fixture, so allocator state carries over from row to row. A new row
// must free all it allocates and must not use EfiLoaderData before the row that counts on being
// its first user.
TEST_F(MemoryTest, EachMisuseIsRefusedAndRecorded) {
  const FaultCase cases[] = {
      {"double free of pages", "FreePages", EFI_NOT_FOUND, "double free of 2 pages",
       [](EFI_BOOT_SERVICES* bs) {
         const EFI_PHYSICAL_ADDRESS a = Pages(bs, 2);
         EXPECT_EQ(bs->FreePages(a, 2), EFI_SUCCESS);
         // The faulting call's status is returned and not checked here, because the loop below
         // compares it with the expected one.
         return bs->FreePages(a, 2);
       }},
      {"more pages than allocated", "FreePages", EFI_NOT_FOUND, "of the 4-page allocation",
       [](EFI_BOOT_SERVICES* bs) {
         const EFI_PHYSICAL_ADDRESS a = Pages(bs, 4);
         const EFI_STATUS status = bs->FreePages(a, 5);
         // Freeing all 4 pages still works, which shows that the refused request for 5 did not
         // release the part that was valid.
         EXPECT_EQ(bs->FreePages(a, 4), EFI_SUCCESS);
         return status;
       }},
      {"pages from the middle running past the end", "FreePages", EFI_NOT_FOUND, "which runs past its end",
       [](EFI_BOOT_SERVICES* bs) {
         const EFI_PHYSICAL_ADDRESS a = Pages(bs, 4);
         // Starting one page in, 4 pages cover pages 1 to 4 of an allocation that has only pages 0
         // to 3, so just the last one is outside.
         const EFI_STATUS status = bs->FreePages(a + EFI_PAGE_SIZE, 4);
         EXPECT_EQ(bs->FreePages(a, 4), EFI_SUCCESS);
         return status;
       }},
      {"double free of pages handed out again since", "FreePages", EFI_NOT_FOUND, "double free of 1 pages",
       [](EFI_BOOT_SERVICES* bs) {
         // The freed pages wait in the quarantine: the next request gets
         // other pages, and the second free is still seen as one.
         const EFI_PHYSICAL_ADDRESS a = Pages(bs, 1);
         EXPECT_EQ(bs->FreePages(a, 1), EFI_SUCCESS);
         const EFI_PHYSICAL_ADDRESS b = Pages(bs, 1);
         // If both addresses were equal, the second free of the old one would be a valid free of
         // the new allocation and the mistake could not be noticed.
         EXPECT_NE(a, b);
         const EFI_STATUS status = bs->FreePages(a, 1);
         EXPECT_EQ(bs->FreePages(b, 1), EFI_SUCCESS);
         return status;
       }},
      {"double free of pool handed out again since", "FreePool", EFI_INVALID_PARAMETER, "double free",
       [](EFI_BOOT_SERVICES* bs) {
         void* buffer = Pool(bs, 40);
         EXPECT_EQ(bs->FreePool(buffer), EFI_SUCCESS);
         void* next = Pool(bs, 40);
         EXPECT_NE(buffer, next);
         const EFI_STATUS status = bs->FreePool(buffer);
         EXPECT_EQ(bs->FreePool(next), EFI_SUCCESS);
         return status;
       }},
      {"pages never allocated", "FreePages", EFI_NOT_FOUND, "were not allocated",
       [](EFI_BOOT_SERVICES* bs) { return bs->FreePages(0x300000, 1); }},
      {"small pool buffer freed as pages", "FreePages", EFI_INVALID_PARAMETER, "freed as pages",
       [](EFI_BOOT_SERVICES* bs) {
         void* first = Pool(bs, 24);
         void* second = Pool(bs, 24);  // not page aligned
         // The second buffer lies behind the first, off a page boundary, so this takes the
         // alignment refusal and not the EFI_NOT_FOUND of the next row.
         const EFI_STATUS status = bs->FreePages(reinterpret_cast<UINT64>(second), 1);
         EXPECT_EQ(bs->FreePool(second), EFI_SUCCESS);
         EXPECT_EQ(bs->FreePool(first), EFI_SUCCESS);
         return status;
       }},
      {"page-aligned pool buffer freed as pages", "FreePages", EFI_NOT_FOUND, "freed as pages",
       [](EFI_BOOT_SERVICES* bs) {
         // The first buffer of a pool type not used before starts its pool pages.
         void* buffer = nullptr;
         // The size is exactly 3 pages and the same 3 are passed to FreePages, so address and
         // count both look plausible and only the kind of memory is wrong.
         EXPECT_EQ(bs->AllocatePool(EfiLoaderData, 3 * EFI_PAGE_SIZE, &buffer), EFI_SUCCESS);
         EXPECT_EQ(reinterpret_cast<UINT64>(buffer) % EFI_PAGE_SIZE, 0u);
         const EFI_STATUS status = bs->FreePages(reinterpret_cast<UINT64>(buffer), 3);
         EXPECT_EQ(bs->FreePool(buffer), EFI_SUCCESS);
         return status;
       }},
      {"pool pages freed as pages", "FreePages", EFI_NOT_FOUND, "is pool memory",
       [](EFI_BOOT_SERVICES* bs) {
         void* buffer = Pool(bs, 24);
         // Clears the low 12 bits to find the start of the buffer's page: 0x1234A8 becomes
         // 0x123000. The free then targets the following page, 0x124000, which is expected to be
         // pool memory too although this buffer does not reach it.
         const UINT64 page = reinterpret_cast<UINT64>(buffer) & ~(EFI_PAGE_SIZE - 1);
         const EFI_STATUS status = bs->FreePages(page + EFI_PAGE_SIZE, 1);
         EXPECT_EQ(bs->FreePool(buffer), EFI_SUCCESS);
         return status;
       }},
      {"double free of pool", "FreePool", EFI_INVALID_PARAMETER, "double free of the 40-byte pool buffer",
       [](EFI_BOOT_SERVICES* bs) {
         void* keep = Pool(bs, 8);  // keeps the pool pages alive
         void* buffer = Pool(bs, 40);
         EXPECT_EQ(bs->FreePool(buffer), EFI_SUCCESS);
         const EFI_STATUS status = bs->FreePool(buffer);
         EXPECT_EQ(bs->FreePool(keep), EFI_SUCCESS);
         return status;
       }},
      {"double free of pool whose pages went back", "FreePool", EFI_INVALID_PARAMETER, "double free",
       [](EFI_BOOT_SERVICES* bs) {
         // No second buffer is held here, unlike in the row above, and the expected text leaves
         // out the size.
         void* buffer = Pool(bs, 40);
         EXPECT_EQ(bs->FreePool(buffer), EFI_SUCCESS);
         return bs->FreePool(buffer);
       }},
      {"page memory freed as pool", "FreePool", EFI_INVALID_PARAMETER, "is page memory",
       [](EFI_BOOT_SERVICES* bs) {
         const EFI_PHYSICAL_ADDRESS a = Pages(bs, 1);
         const EFI_STATUS status = bs->FreePool(reinterpret_cast<void*>(a));
         EXPECT_EQ(bs->FreePages(a, 1), EFI_SUCCESS);
         return status;
       }},
      {"pointer into a pool buffer", "FreePool", EFI_INVALID_PARAMETER, "not at its start",
       [](EFI_BOOT_SERVICES* bs) {
         auto* buffer = static_cast<std::uint8_t*>(Pool(bs, 64));
         // An offset of 8 keeps the pointer 8-byte aligned, so the refusal has to come from
         // knowing where the buffer starts.
         const EFI_STATUS status = bs->FreePool(buffer + 8);
         EXPECT_EQ(bs->FreePool(buffer), EFI_SUCCESS);
         return status;
       }},
      {"free memory as pool", "FreePool", EFI_INVALID_PARAMETER, "is not a pool buffer",
       [](EFI_BOOT_SERVICES* bs) { return bs->FreePool(reinterpret_cast<void*>(0x500000)); }},
      {"host memory as pool", "FreePool", EFI_INVALID_PARAMETER, "is not a pool buffer",
       [](EFI_BOOT_SERVICES* bs) {
         // An ordinary object of the test program: the host can read the address, but AllocatePool
         // never returned it.
         static std::uint64_t not_pool = 0;
         return bs->FreePool(&not_pool);
       }},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.run(bs()), c.expected);
    const std::vector<Fault> faults = TakeFaults();
    // Exactly one fault also proves that the row's set-up and clean-up were accepted silently. The
    // assertion guards the faults[0] accesses below, and a failure ends the test without running
    // the later rows.
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].service, c.service);
    EXPECT_EQ(faults[0].image, "host");
    EXPECT_THAT(faults[0].message, HasSubstr(c.message));
  }
  // Every row released what it took, so an entry left here would mean that a free was reported as
  // successful without taking effect.
  EXPECT_TRUE(memory().Outstanding().empty());
}

TEST_F(MemoryTest, HostInterfaceFaultsNameTheImageItActsFor) {
  // The two calls differ in both service and image name, so the checks below also pin down that
  // faults are listed in the order they happened.
  EXPECT_EQ(memory().FreePoolFrom(reinterpret_cast<void*>(0x500000), "southbridge_init"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(memory().FreePagesFrom(0x500000, 1, "northbridge_init"), EFI_NOT_FOUND);
  const std::vector<Fault> faults = TakeFaults();
  ASSERT_EQ(faults.size(), 2u);
  EXPECT_EQ(faults[0].image, "southbridge_init");
  EXPECT_EQ(faults[0].service, "FreePool");
  EXPECT_EQ(faults[1].image, "northbridge_init");
  EXPECT_EQ(faults[1].service, "FreePages");
}

TEST_F(MemoryTest, FreeingAnotherImagesMemoryIsAllowedAndRecorded) {
  void* buffer = memory().AllocatePoolFor(EfiBootServicesData, 32, "acpi_manager");
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(memory().FreePoolFrom(buffer, "southbridge_init"), EFI_SUCCESS);
  // The freer is named when the buffer is freed once more.
  EXPECT_EQ(bs()->FreePool(buffer), EFI_INVALID_PARAMETER);
  const std::vector<Fault> faults = TakeFaults();
  // Two frees but one fault: the free by the other image was only remembered, and its name appears
  // in the message about the second free.
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_THAT(faults[0].message, HasSubstr("already freed by southbridge_init"));
}

TEST_F(MemoryTest, ASecondFreeIsNamedAfterThePoolPagesWentBack) {
  // Without a quarantine a freed buffer's pool pages go back to free memory
  // at once (a type no other buffer uses leaves them empty); the freed
  // buffer is still known there.
  memory().SetQuarantineLimit(0);
  void* buffer = nullptr;
  ASSERT_EQ(bs()->AllocatePool(EfiLoaderCode, 40, &buffer), EFI_SUCCESS);
  const auto address = reinterpret_cast<UINT64>(buffer);
  // Checking the map type before and after the free proves that the pages really left the pool;
  // otherwise the second free would test the same case as a buffer still held in pool pages.
  EXPECT_EQ(MapTypeAt(address), EfiLoaderCode);
  EXPECT_EQ(bs()->FreePool(buffer), EFI_SUCCESS);
  EXPECT_EQ(MapTypeAt(address), EfiConventionalMemory);
  EXPECT_EQ(bs()->FreePool(buffer), EFI_INVALID_PARAMETER);
  const std::vector<Fault> faults = TakeFaults();
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_THAT(faults[0].message, HasSubstr("double free of the 40-byte pool buffer"));
  EXPECT_THAT(faults[0].message, HasSubstr("already freed by host"));
}

TEST_F(MemoryTest, WritingPastAPoolBufferIsFoundAtFreePool) {
  // With 13 bytes the valid offsets are 0 to 12, so offset 13 is the first one outside. The odd
  // size shows that the check uses the requested length and not a rounded one.
  auto* buffer = static_cast<std::uint8_t*>(Pool(bs(), 13));
#if defined(DXESIM_TEST_ASAN)
  // The sanitizer would stop the write itself; let it through to show the
  // check that works in every build.
  __asan_unpoison_memory_region(buffer + 13, 1);
#endif
  buffer[13] = 0;
  // The overrun is reported but the buffer is still freed, so the status alone does not reveal it.
  EXPECT_EQ(bs()->FreePool(buffer), EFI_SUCCESS);
  const std::vector<Fault> faults = TakeFaults();
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(faults[0].service, "FreePool");
  EXPECT_THAT(faults[0].message, HasSubstr("written past its end (at offset 13)"));
}

TEST_F(MemoryTest, FreedMemoryIsPoisonedUntilReallocated) {
  void* keep = Pool(bs(), 8);  // keeps the pool pages allocated
  auto* pool = static_cast<std::uint8_t*>(Pool(bs(), 64));
  const EFI_PHYSICAL_ADDRESS pages = Pages(bs(), 2);
  auto* page_bytes = reinterpret_cast<std::uint8_t*>(pages);
  // Overwrites the fill from the allocation, so that a pattern found after the free cannot be left
  // over from it.
  std::memset(pool, 0, 64);
  std::memset(page_bytes, 0, 2 * EFI_PAGE_SIZE);
  EXPECT_FALSE(IsPoisoned(pool));
  EXPECT_FALSE(IsPoisoned(page_bytes));
  // Right after the buffer lies its guard.
  EXPECT_EQ(IsPoisoned(pool + 64), kSanitized);

  ASSERT_EQ(bs()->FreePool(pool), EFI_SUCCESS);
  ASSERT_EQ(bs()->FreePages(pages, 2), EFI_SUCCESS);
  // With the sanitizer, reading freed bytes would itself be an error, so only their poison state
  // is queried at the first, a middle and the last offset. Other builds compare every byte with
  // the freed pattern.
  if (kSanitized) {
    for (std::size_t i : {0u, 31u, 63u}) EXPECT_TRUE(IsPoisoned(pool + i)) << i;
    for (std::size_t i : {0ul, EFI_PAGE_SIZE, 2 * EFI_PAGE_SIZE - 1}) EXPECT_TRUE(IsPoisoned(page_bytes + i)) << i;
  } else {
    for (std::size_t i = 0; i < 64; ++i) ASSERT_EQ(pool[i], PhysicalMemory::kFreedPattern) << i;
    for (std::size_t i = 0; i < 2 * EFI_PAGE_SIZE; ++i) ASSERT_EQ(page_bytes[i], PhysicalMemory::kFreedPattern) << i;
  }

  // The same pages handed out again are usable and carry the fresh pattern.
  EFI_PHYSICAL_ADDRESS again = pages;
  // Asking for this exact address gets the freshly freed pages, whereas an AllocateAnyPages
  // request is given others while they are in quarantine.
  ASSERT_EQ(bs()->AllocatePages(AllocateAddress, EfiBootServicesData, 2, &again), EFI_SUCCESS);
  EXPECT_FALSE(IsPoisoned(page_bytes + EFI_PAGE_SIZE));
  EXPECT_EQ(page_bytes[EFI_PAGE_SIZE], PhysicalMemory::kFreshPattern);
  EXPECT_EQ(bs()->FreePages(again, 2), EFI_SUCCESS);
  EXPECT_EQ(bs()->FreePool(keep), EFI_SUCCESS);
}

TEST_F(MemoryTest, CopyMemAndSetMemRefuseMemoryNobodyOwns) {
  auto* buffer = static_cast<std::uint8_t*>(Pool(bs(), 32));
  void* keep = Pool(bs(), 8);
  // Larger than the 33 bytes copied below, so in that row only the destination is overrun.
  std::uint8_t source[64] = {};
  // CopyMem and SetMem return nothing, so the recorded fault is the only sign of a refusal and
  // there is no status to list.
  struct Case {
    const char* what;
    const char* service;
    std::function<void()> call;
  };
  const EFI_PHYSICAL_ADDRESS freed = Pages(bs(), 1);
  ASSERT_EQ(bs()->FreePages(freed, 1), EFI_SUCCESS);
  // Several rows sit on an edge. The fill that wraps starts at 0xFFFFFFFFFFFFFFFB, and adding 8
  // gives 3, so an end computed carelessly would look small. The copy at high_top() - 4 has 4
  // bytes inside RAM and 4 beyond it. The cut pointer loses its upper half, as 0x123456780 becomes
  // 0x23456780, which is a fault only because pool buffers lie above 4 GiB.
  const Case cases[] = {
      {"copy to null", "CopyMem", [&] { bs()->CopyMem(nullptr, source, 4); }},
      {"copy from null", "CopyMem", [&] { bs()->CopyMem(buffer, nullptr, 4); }},
      {"copy past the end of a pool buffer", "CopyMem", [&] { bs()->CopyMem(buffer, source, 33); }},
      {"copy into freed pages", "CopyMem", [&] { bs()->CopyMem(reinterpret_cast<void*>(freed), source, 8); }},
      {"fill of a freed pool buffer", "SetMem",
       [&] {
         // Allocated and freed inside the call, which must add no fault of its own since the loop
         // accepts just one.
         void* gone = Pool(bs(), 16);
         EXPECT_EQ(bs()->FreePool(gone), EFI_SUCCESS);
         bs()->SetMem(gone, 16, 0);
       }},
      {"fill of free memory", "SetMem", [&] { bs()->SetMem(reinterpret_cast<void*>(0x200000), 8, 0); }},
      {"fill of the I/O APIC window", "SetMem", [&] { bs()->SetMem(reinterpret_cast<void*>(0xFEC00000), 4, 0); }},
      {"copy from above the top of RAM", "CopyMem",
       [&] { bs()->CopyMem(buffer, reinterpret_cast<void*>(memory().ram_top()), 4); }},
      {"fill of unallocated RAM above 4 GiB", "SetMem",
       [&] { bs()->SetMem(reinterpret_cast<void*>(memory().high_base()), 8, 0); }},
      {"copy from a pool pointer cut to 32 bits", "CopyMem",
       [&] { bs()->CopyMem(source, reinterpret_cast<void*>(reinterpret_cast<UINT64>(buffer) & 0xFFFFFFFF), 4); }},
      {"copy past the top of RAM above 4 GiB", "CopyMem",
       [&] { bs()->CopyMem(source, reinterpret_cast<void*>(memory().high_top() - 4), 8); }},
      {"fill of page zero", "SetMem", [&] { bs()->SetMem(reinterpret_cast<void*>(0x10), 8, 0); }},
      {"fill that wraps", "SetMem", [&] { bs()->SetMem(reinterpret_cast<void*>(~UINT64{0} - 4), 8, 0); }},
      {"copy into a handle value taken for a pointer", "CopyMem",
       [&] { bs()->CopyMem(platform().status_codes().Handle(), source, 8); }},
      {"fill at the top of the user address space", "SetMem",
       [&] { bs()->SetMem(reinterpret_cast<void*>(0x00007FFFFFFFFFF8), 16, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.call();
    ExpectOneFault(c.service);
  }
  // The refused copy past the end wrote nothing at all.
  EXPECT_EQ(buffer[0], PhysicalMemory::kFreshPattern);
  EXPECT_EQ(bs()->FreePool(buffer), EFI_SUCCESS);
  EXPECT_EQ(bs()->FreePool(keep), EFI_SUCCESS);
}

TEST_F(MemoryTest, MemoryServicesEndWithBootServices) {
  void* buffer = Pool(bs(), 16);
  // The map key is read after the allocation above, because ExitBootServices refuses a key that no
  // longer matches the current memory map.
  ASSERT_EQ(bs()->ExitBootServices(nullptr, memory().MapKey()), EFI_SUCCESS);
  void* late = nullptr;
  EFI_PHYSICAL_ADDRESS pages = 0;
  UINTN size = 0;
  std::uint8_t source[4] = {1, 2, 3, 4};
  struct Case {
    const char* service;
    std::function<void()> call;
  };
  // The arguments would get other answers before the exit: a zero-sized GetMemoryMap normally
  // reports EFI_BUFFER_TOO_SMALL, and the FreePool call would succeed. EFI_UNSUPPORTED shows that
  // the end of boot services is checked first.
  const Case cases[] = {
      {"AllocatePool", [&] { EXPECT_EQ(bs()->AllocatePool(EfiBootServicesData, 8, &late), EFI_UNSUPPORTED); }},
      {"FreePool", [&] { EXPECT_EQ(bs()->FreePool(buffer), EFI_UNSUPPORTED); }},
      {"AllocatePages",
       [&] { EXPECT_EQ(bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &pages), EFI_UNSUPPORTED); }},
      {"FreePages", [&] { EXPECT_EQ(bs()->FreePages(0x200000, 1), EFI_UNSUPPORTED); }},
      {"GetMemoryMap",
       [&] { EXPECT_EQ(bs()->GetMemoryMap(&size, nullptr, nullptr, nullptr, nullptr), EFI_UNSUPPORTED); }},
      {"CopyMem", [&] { bs()->CopyMem(buffer, source, sizeof(source)); }},
      {"SetMem", [&] { bs()->SetMem(buffer, 16, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service);
    c.call();
    ExpectOneFault(c.service);
  }
  EXPECT_EQ(late, nullptr);
  // A copy would have left 1 in this byte and the fill 0, so the fresh pattern rules out both.
  EXPECT_EQ(static_cast<std::uint8_t*>(buffer)[0], PhysicalMemory::kFreshPattern) << "nothing was copied";
  EXPECT_EQ(memory().Outstanding().size(), 1u);
  // The host interface still frees the buffer after the exit; only the services offered to drivers
  // have ended.
  EXPECT_EQ(memory().FreePoolFrom(buffer, "host"), EFI_SUCCESS);
}

TEST_F(MemoryTest, AllocationServicesAboveTplNotifyAreFaultsButStillServed) {
  // TPL_HIGH_LEVEL is above TPL_NOTIFY, the highest level at which these services may be called.
  // The previous level is kept so that it can be restored at the end.
  const EFI_TPL old = bs()->RaiseTPL(TPL_HIGH_LEVEL);
  void* buffer = nullptr;
  // Here a fault comes with EFI_SUCCESS and a usable buffer, so a recorded fault does not always
  // mean a refused call.
  EXPECT_EQ(bs()->AllocatePool(EfiBootServicesData, 8, &buffer), EFI_SUCCESS);
  ExpectOneFault("AllocatePool");
  EXPECT_EQ(bs()->FreePool(buffer), EFI_SUCCESS);
  ExpectOneFault("FreePool");
  // At TPL_NOTIFY they are in order.
  bs()->RestoreTPL(TPL_NOTIFY);
  EFI_PHYSICAL_ADDRESS pages = 0;
  EXPECT_EQ(bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &pages), EFI_SUCCESS);
  EXPECT_EQ(bs()->FreePages(pages, 1), EFI_SUCCESS);
  bs()->RestoreTPL(old);
  EXPECT_TRUE(memory().Outstanding().empty());
}

}  // namespace
}  // namespace dxesim::testing

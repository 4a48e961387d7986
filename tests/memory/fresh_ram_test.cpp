// A platform made where a small one was (whose RAM mapping is kept for it)
// meets RAM as a new mapping gives it.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

#include "memory_test_support.h"

namespace dxesim::testing {
namespace {

class FreshRamTest : public MemoryTest {
 protected:
  static constexpr std::uint64_t kSmallRamTop = std::uint64_t{16} << 20;
  static PlatformOptions Small(std::uint64_t ram_top) {
    PlatformOptions options;
    options.ram_top = ram_top;
    options.ram_above_4g = 0;
    return options;
  }
  PlatformOptions Options() const override { return Small(kSmallRamTop); }
  void Renew(const PlatformOptions& options) {
    platform_.reset();
    platform_ = std::make_unique<Platform>(options);
  }
  // Whether [start, start + length) lies in one free range of the map.
  bool InFreeMemory(std::uint64_t start, std::uint64_t length) {
    for (const EFI_MEMORY_DESCRIPTOR& d : ReadMap().descriptors)
      if (d.Type == EfiConventionalMemory && start >= d.PhysicalStart &&
          start + length <= d.PhysicalStart + d.NumberOfPages * EFI_PAGE_SIZE)
        return true;
    return false;
  }
  // Writes pages (one of them below 640 KiB), frees half of them (poisoned)
  // and frees a written pool buffer; returns the pages written.
  std::vector<std::pair<EFI_PHYSICAL_ADDRESS, UINTN>> WriteAndFree() {
    std::vector<std::pair<EFI_PHYSICAL_ADDRESS, UINTN>> written;
    for (UINTN pages : {1u, 3u, 8u, 2u}) {
      EFI_PHYSICAL_ADDRESS address = 0;
      EXPECT_EQ(bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, pages, &address), EFI_SUCCESS);
      written.emplace_back(address, pages);
    }
    EFI_PHYSICAL_ADDRESS low = 0x9FFFF;
    EXPECT_EQ(bs()->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 1, &low), EFI_SUCCESS);
    written.emplace_back(low, 1);
    for (const auto& [address, pages] : written)
      std::memset(reinterpret_cast<void*>(address), 0xA5, pages * EFI_PAGE_SIZE);
    for (std::size_t i = 0; i < written.size(); i += 2)
      EXPECT_EQ(bs()->FreePages(written[i].first, written[i].second), EFI_SUCCESS);
    VOID* pool = nullptr;
    EXPECT_EQ(bs()->AllocatePool(EfiBootServicesData, 200, &pool), EFI_SUCCESS);
    std::memset(pool, 0x5A, 200);
    EXPECT_EQ(bs()->FreePool(pool), EFI_SUCCESS);
    return written;
  }
  // Whether the pages lie in free memory, and all free memory reads zero
  // with nothing poisoned (a sanitizer report ends the process otherwise).
  bool FreshWhereWritten(const std::vector<std::pair<EFI_PHYSICAL_ADDRESS, UINTN>>& written) {
    bool fresh = true;
    for (const auto& [address, pages] : written) {
      const bool free = InFreeMemory(address, pages * EFI_PAGE_SIZE);
      EXPECT_TRUE(free) << std::hex << address;
      fresh = fresh && free;
    }
    for (const EFI_MEMORY_DESCRIPTOR& d : ReadMap().descriptors) {
      if (d.Type != EfiConventionalMemory) continue;
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(d.PhysicalStart);
      const std::size_t length = d.NumberOfPages * EFI_PAGE_SIZE;
#if defined(DXESIM_TEST_ASAN)
      const bool clean = __asan_region_is_poisoned(const_cast<std::uint8_t*>(bytes), length) == nullptr;
      EXPECT_TRUE(clean) << std::hex << d.PhysicalStart;
      if (!clean) return false;
#endif
      std::size_t at = 0;
      while (at < length && bytes[at] == 0) ++at;
      EXPECT_EQ(at, length) << std::hex << "a byte left at " << d.PhysicalStart + at;
      fresh = fresh && at == length;
    }
    return fresh;
  }
};

TEST_F(FreshRamTest, FreeMemoryReadsZeroAndNothingPoisonedWhereTheLastPlatformWroteAndFreed) {
  const auto written = WriteAndFree();
  Renew(Options());
  EXPECT_TRUE(FreshWhereWritten(written));
}

TEST_F(FreshRamTest, AForkedChildsNextPlatformIsFreshToo) {
  // The parent has ended a platform (what finds the touched pages is open)
  // before the child starts; the child's pages are its own.
  Renew(Options());
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const auto written = WriteAndFree();
    Renew(Options());
    const bool fresh = FreshWhereWritten(written);
    platform_.reset();
    _exit(fresh ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST_F(FreshRamTest, RamBeyondASmallerPlatformsTopIsNotMapped) {
  const std::uint64_t beyond = kSmallRamTop - (std::uint64_t{4} << 20);
  Renew(Small(kSmallRamTop / 2));
  errno = 0;
  EXPECT_EQ(msync(reinterpret_cast<void*>(beyond), EFI_PAGE_SIZE, MS_ASYNC), -1);
  EXPECT_EQ(errno, ENOMEM) << "the larger platform's mapping is still there";
  // And the larger size again after it.
  Renew(Options());
  EXPECT_EQ(msync(reinterpret_cast<void*>(beyond), EFI_PAGE_SIZE, MS_ASYNC), 0);
}

}  // namespace
}  // namespace dxesim::testing

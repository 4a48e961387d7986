#include "ram_mappings.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dxesim/hex_text.h"

#include "memory_marks.h"

namespace dxesim::ram_mappings {
namespace {

using namespace memory_marks;

// A /proc/self/pagemap entry: the page is in memory, or swapped out.
constexpr std::uint64_t kPagePresent = std::uint64_t{1} << 63;
constexpr std::uint64_t kPageSwapped = std::uint64_t{1} << 62;

struct Range {
  std::uint64_t start;
  std::uint64_t end;
};

// The mappings kept for the next platform; they live as long as the process.
std::vector<Range>& Kept() {
  static auto* kept = new std::vector<Range>;
  return *kept;
}

bool Overlap(const Range& a, std::uint64_t start, std::uint64_t end) { return a.start < end && start < a.end; }

void MapFixed(std::uint64_t start, std::uint64_t end) {
  void* want = reinterpret_cast<void*>(start);
  void* got = mmap(want, end - start, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  if (got == MAP_FAILED)
    Die("cannot map " + HexText(start) + "-" + HexText(end) + ": " + std::strerror(errno) +
        " (is another platform alive?)");
  if (got != want) {
    munmap(got, end - start);
    Die("the kernel placed the address space at " + HexText(reinterpret_cast<std::uint64_t>(got)) +
        " instead of " + HexText(start));
  }
}

// Calls `zero(from, to)` for the part of each page of [start, end) that a
// platform touched since it was mapped (in memory or swapped out; a page
// never touched reads zero). False, calling nothing, when the kernel does not
// tell which pages those are.
template <typename Zero>
bool ForEachTouchedPage(std::uint64_t start, std::uint64_t end, Zero zero) {
  // Opened anew in a forked child: a descriptor opened before the fork reads
  // the parent's pages.
  static int pagemap = -1;
  static pid_t opened_by = 0;
  if (opened_by != getpid()) {
    if (pagemap >= 0) close(pagemap);
    pagemap = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    opened_by = getpid();
  }
  if (pagemap < 0) return false;
  // The pagemap has an entry per page of the host, whatever its size.
  static const std::uint64_t host_page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  const std::uint64_t first = start / host_page;
  const std::uint64_t pages = AlignUp(end, host_page) / host_page - first;
  static std::vector<std::uint64_t> entries;
  entries.resize(pages);
  const auto bytes = static_cast<ssize_t>(pages * sizeof(std::uint64_t));
  if (pread(pagemap, entries.data(), static_cast<std::size_t>(bytes), static_cast<off_t>(first * sizeof(std::uint64_t))) !=
      bytes)
    return false;
  for (std::uint64_t i = 0; i < pages; ++i) {
    if ((entries[i] & (kPagePresent | kPageSwapped)) == 0) continue;
    const std::uint64_t page = (first + i) * host_page;
    zero(std::max(page, start), std::min(page + host_page, end));
  }
  return true;
}

// Lifts the sanitizer's poisoning of [start, end) (page aligned) where its
// record of it was touched, the rest of the record reading zero (nothing
// poisoned): unpoisoning the whole range wrote 2 MiB of the record for
// 16 MiB at every platform's end.
bool ClearPoisonRecord(std::uint64_t start, std::uint64_t end) {
#if defined(DXESIM_ASAN)
  std::size_t scale = 0, offset = 0;
  __asan_get_shadow_mapping(&scale, &offset);
  return ForEachTouchedPage((start >> scale) + offset, (end >> scale) + offset,
                            [&](std::uint64_t from, std::uint64_t to) {
                              // The bytes this part of the record covers.
                              Unpoison((from - offset) << scale, (to - from) << scale);
                            });
#else
  (void)start;
  (void)end;
  return true;
#endif
}

// Zeroes the pages of [start, end) a platform touched (poisoning lifted).
bool ZeroTouchedPages(std::uint64_t start, std::uint64_t end) {
  return ForEachTouchedPage(start, end, [](std::uint64_t from, std::uint64_t to) { Fill(from, to - from, 0); });
}

}  // namespace

void Map(std::uint64_t start, std::uint64_t end) {
  std::vector<Range>& kept = Kept();
  for (auto it = kept.begin(); it != kept.end();) {
    if (it->start == start && it->end == end) {
      kept.erase(it);
      return;
    }
    if (Overlap(*it, start, end)) {
      munmap(reinterpret_cast<void*>(it->start), it->end - it->start);
      it = kept.erase(it);
    } else {
      ++it;
    }
  }
  MapFixed(start, end);
}

void UnmapUntaken() {
  for (const Range& r : Kept()) munmap(reinterpret_cast<void*>(r.start), r.end - r.start);
  Kept().clear();
}

void Release(std::uint64_t start, std::uint64_t end) {
  if (!ClearPoisonRecord(start, end)) Unpoison(start, end - start);
  if (end - start <= kKeptBytes && ZeroTouchedPages(start, end)) {
    Kept().push_back({start, end});
    return;
  }
  munmap(reinterpret_cast<void*>(start), end - start);
}

}  // namespace dxesim::ram_mappings

// The simulated physical address space: mapping, page allocation, the
// memory map, misuse checks, poisoning, leak report and
// injected failures (pool buffers: pool.cpp; the quarantine: quarantine.cpp).

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <tuple>

#include "dxesim/hex_text.h"
#include "dxesim/memory.h"

#include "memory_marks.h"
#include "ram_mappings.h"

namespace dxesim {
namespace {

using namespace memory_marks;

// Backs simulated RAM with host mappings at the same numeric addresses, so a simulated address
// doubles as a usable pointer, and hands it out in whole pages. Ranges nobody holds sit in free_,
// allocated blocks and pool chunks in pages_, and freed pages are passed to the quarantine instead
// of straight back to free_. AllocatePages and FreePages first check the call and record misuse as
// a fault, then update these tables and advance map_key_. The memory map, the access checks and
// the leak report read pages_ instead of keeping lists of their own, so a block has to be entered
// there to be seen by them.
constexpr std::uint64_t kPageMask = EFI_PAGE_SIZE - 1;
constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();
// Memory descriptor attribute bits EFI_MEMORY_WC and EFI_MEMORY_WT.
constexpr UINT64 kMemoryWc = 0x2;
constexpr UINT64 kMemoryWt = 0x4;
// Cacheability every RAM range supports.
constexpr UINT64 kRamAttributes = EFI_MEMORY_UC | kMemoryWc | kMemoryWt | EFI_MEMORY_WB;
constexpr std::uint32_t kOsTypeFirst = 0x80000000;

// Lowest address the kernel lets a process map.
std::uint64_t LowestMappableAddress() {
  // The second assignment covers both ways of failing: a file that does not open leaves value
  // alone, while text that does not parse sets it to zero. A limit of 65536 gives 0x10000; a limit
  // of 0 still gives one page, which keeps page zero unmapped.
  std::ifstream file("/proc/sys/vm/mmap_min_addr");
  std::uint64_t value = EFI_PAGE_SIZE;
  if (!(file >> value)) value = EFI_PAGE_SIZE;
  return std::max<std::uint64_t>(EFI_PAGE_SIZE, AlignUp(value, EFI_PAGE_SIZE));
}

bool IsRuntimeType(EFI_MEMORY_TYPE type) {
  return type == EfiRuntimeServicesCode || type == EfiRuntimeServicesData;
}

}  // namespace

PhysicalMemory::PhysicalMemory(Platform& platform, std::uint64_t ram_top, std::uint64_t ram_above_4g)
    : platform_(platform) {
  // The strict lower bound keeps the free range entered at kHighRamBase from being empty. Page
  // alignment matters because the range ends are later used as page boundaries without rounding.
  if ((ram_top & kPageMask) != 0 || ram_top <= kHighRamBase || ram_top > kMaxRamTop)
    Die("ram_top " + HexText(ram_top) + " must be page aligned, above " + HexText(kHighRamBase) + " and at most " +
        HexText(kMaxRamTop));
  if ((ram_above_4g & kPageMask) != 0 || ram_above_4g > kMaxRamAbove4GiB)
    Die("ram_above_4g " + HexText(ram_above_4g) + " must be page aligned and at most " + HexText(kMaxRamAbove4GiB));
  // The kernel's limit does not change while the process runs: read once.
  static const std::uint64_t lowest_mappable = LowestMappableAddress();
  base_ = lowest_mappable;
  // The low free range runs from base_ up to the legacy hole, so a base at or past the hole would
  // make it empty or reversed.
  if (base_ >= kLegacyHoleBase) Die("the kernel refuses mappings below " + HexText(base_));
  ram_top_ = ram_top;
  high_top_ = kRamAbove4GiBBase + ram_above_4g;
  // The legacy areas are mapped along with the RAM around them, but they are left out of free_
  // below: they can be read and written, yet no allocation lands there.
  ram_mappings::Map(base_, ram_top_);
  if (ram_above_4g != 0) ram_mappings::Map(kRamAbove4GiBBase, high_top_);
  ram_mappings::UnmapUntaken();
  // free_ maps the start of a range to its exclusive end, not to a length. TakePages and
  // ReturnPages both depend on that.
  free_[base_] = kLegacyHoleBase;
  free_[kHighRamBase] = ram_top_;
  if (ram_above_4g != 0) free_[kRamAbove4GiBBase] = high_top_;
}

PhysicalMemory::~PhysicalMemory() {
  // Sanitizer shadow outlives the mapping: released clean, so that a later
  // platform at the same addresses starts clean.
  ram_mappings::Release(base_, ram_top_);
  if (high_top_ > kRamAbove4GiBBase) ram_mappings::Release(kRamAbove4GiBBase, high_top_);
}

// --- Types -------------------------------------------------------------------

const char* PhysicalMemory::MemoryTypeName(EFI_MEMORY_TYPE type) {
  static constexpr const char* kNames[] = {
      "EfiReservedMemoryType",  "EfiLoaderCode",         "EfiLoaderData",
      "EfiBootServicesCode",    "EfiBootServicesData",   "EfiRuntimeServicesCode",
      "EfiRuntimeServicesData", "EfiConventionalMemory", "EfiUnusableMemory",
      "EfiACPIReclaimMemory",   "EfiACPIMemoryNVS",      "EfiMemoryMappedIO",
      "EfiMemoryMappedIOPortSpace", "EfiPalCode",        "EfiPersistentMemory",
      "EfiUnacceptedMemoryType"};
  // The names are indexed by type value, so a type added to the enumeration must get its name at
  // the same position.
  static_assert(std::size(kNames) == EfiMaxMemoryType);
  const std::uint32_t value = type;
  if (value < EfiMaxMemoryType) return kNames[value];
  // The OS range lies above the OEM range, so it is tested first; the other way round, every OS
  // type would be reported as an OEM one.
  if (value >= kOsTypeFirst) return "OsReservedMemoryType";
  if (value >= kOemTypeFirst) return "OemReservedMemoryType";
  return "InvalidMemoryType";
}

// --- Faults and injected failures --------------------------------------------

void PhysicalMemory::RecordFault(const std::string& caller, const char* service, std::string message) {
  platform_.faults().Record(caller, service, std::move(message));
}

void PhysicalMemory::FailNthAllocation(unsigned n) {
  // The number is relative to the allocations counted so far: with 5 counted, n = 2 marks number
  // 7. Zero is ignored, and several marks can be pending at once.
  if (n != 0) fail_at_.insert(allocation_count_ + n);
}

// Unlike a mark set by number, which is used up when it strikes, a failing type stays in force
// until ClearInjectedFailures.
void PhysicalMemory::FailAllocationsOfType(EFI_MEMORY_TYPE type) { fail_types_.insert(type); }

void PhysicalMemory::ClearInjectedFailures() {
  fail_at_.clear();
  fail_types_.clear();
}

bool PhysicalMemory::ObservedOrInjected(EFI_MEMORY_TYPE type, bool pool, const std::string& caller) {
  // The observer is told before the outcome is decided, so it also sees the attempts that are
  // about to be failed.
  if (observer_) observer_(allocation_count_, type, pool, caller);
  // Worked out in a statement of its own so that the mark is used up even when the type would fail
  // anyway; erase both tests for the number and removes it.
  const bool nth = !fail_at_.empty() && fail_at_.erase(allocation_count_) != 0;
  return nth || (!fail_types_.empty() && fail_types_.count(type) != 0);
}

// --- Patterns and poisoning --------------------------------------------------

void PhysicalMemory::ForgetFreedPages(std::uint64_t address, std::uint64_t length) {
  const std::uint64_t end = address + length;
  // The record before the range may reach into it, so the walk starts one record early. With 3
  // pages recorded at 0x5000 and a range starting at 0x6000, upper_bound passes the record, the
  // step back finds it, and its end at 0x8000 shows the overlap. A record is dropped whole even if
  // only part of it is reused; otherwise a later bad free could be blamed on a free that predates
  // the new allocation.
  auto it = freed_pages_.upper_bound(address);
  if (it != freed_pages_.begin()) --it;
  while (it != freed_pages_.end() && it->first < end) {
    if (it->first + (it->second.size << EFI_PAGE_SHIFT) > address)
      it = freed_pages_.erase(it);
    else
      ++it;
  }
}

PhysicalMemory::Name PhysicalMemory::Intern(const std::string& name) {
  // The services pass the image registry's own strings, so the string's
  // address finds the name without hashing it; the content decides.
  NameCacheEntry& cached = name_cache_[(reinterpret_cast<std::uintptr_t>(&name) / alignof(std::string)) % kNameCacheSize];
  // A matching address alone is not enough, because another string may since have been built at
  // the same place. The result points into names_, where equal names share one string, so callers
  // may compare names by pointer.
  if (cached.source == &name && *cached.name == name) return cached.name;
  cached = {&name, &*names_.insert(name).first};
  return cached.name;
}

std::string PhysicalMemory::RequesterOf(std::uint64_t address) const {
  // Only the exact start of a live pool buffer or of a page block is recognised; an address inside
  // one gives an empty string, as does an allocation without a requester.
  Name requester = nullptr;
  if (const SlotRef pool = LiveBufferAt(address)) requester = Slot(pool).requester;
  else if (auto pages = pages_.find(address); pages != pages_.end()) requester = pages->second.requester;
  return requester != nullptr ? *requester : std::string();
}

// --- Pages -------------------------------------------------------------------

bool PhysicalMemory::TakePages(EFI_ALLOCATE_TYPE kind, std::uint64_t pages, std::uint64_t* address) {
  // Tested before the shift, which would drop the top bits: 2^52 pages would come out as 0 bytes
  // and fit anywhere.
  if (MorePagesThanRam(pages)) return false;
  const std::uint64_t bytes = pages << EFI_PAGE_SHIFT;
  // Takes the bytes at start out of a free range and puts back what is left on either side. The
  // bounds are copied first because erase invalidates the iterator. Taking 0x10000 bytes at
  // 0x1F0000 from 0x100000-0x200000 leaves only 0x100000-0x1F0000, since the upper remainder is
  // empty.
  auto carve = [&](std::map<std::uint64_t, std::uint64_t>::iterator range, std::uint64_t start) {
    const std::uint64_t range_start = range->first, range_end = range->second;
    free_.erase(range);
    if (range_start < start) free_[range_start] = start;
    if (start + bytes < range_end) free_[start + bytes] = range_end;
    *address = start;
    return true;
  };
  if (kind == AllocateAddress) {
    const std::uint64_t start = *address;
    // Keeps start + bytes from wrapping, which would let a huge address pass the end test below.
    if (start > kNoLimit - bytes) return false;
    // The lookup expects a length but free_ stores ends, so it is given an unlimited length and
    // yields the nearest range starting at or below start. Whether the request fits is then
    // decided against the real end.
    auto range = Containing(free_, start, [&](std::uint64_t) { return kNoLimit; });
    if (range == free_.end() || start + bytes > range->second) return false;
    return carve(range, start);
  }
  // The highest address the allocation may end at (exclusive).
  std::uint64_t limit = kNoLimit;
  // The caller names the highest address that may be used, inclusive; adding one makes it
  // exclusive, and rounding down keeps the end on a page. Both 0x7FFFFFFF and 0x80000100 give
  // 0x80000000. The largest value is left out because adding one would wrap it to zero.
  if (kind == AllocateMaxAddress && *address != kNoLimit) limit = (*address + 1) & ~kPageMask;
  // Searches from the top and takes the upper end of the first range with room, so memory is
  // handed out downwards.
  for (auto range = free_.rbegin(); range != free_.rend(); ++range) {
    const std::uint64_t end = std::min(range->second, limit);
    // The first comparison protects the unsigned subtraction, since the limit can lie below the
    // whole range. A reverse iterator's base is one element further on, hence the step back before
    // carving.
    if (end > range->first && end - range->first >= bytes) return carve(std::prev(range.base()), end - bytes);
  }
  return false;
}

void PhysicalMemory::ReturnPages(std::uint64_t address, std::uint64_t pages) {
  // Joins the returned pages with the free ranges they touch, so that neighbouring pieces can
  // again serve one large request. With 0x100000-0x102000 and 0x103000-0x108000 free, returning
  // the page at 0x102000 leaves the single range 0x100000-0x108000.
  std::uint64_t start = address, end = address + (pages << EFI_PAGE_SHIFT);
  auto next = free_.lower_bound(start);
  if (next != free_.end() && next->first == end) {
    end = next->second;
    next = free_.erase(next);
  }
  // After a merge upwards, next is the element following the erased one, so the range before it is
  // still the nearest one below start.
  if (next != free_.begin()) {
    auto previous = std::prev(next);
    if (previous->second == start) {
      start = previous->first;
      free_.erase(previous);
    }
  }
  free_[start] = end;
}

// Moves pages from free_ to pages_ for a caller. *memory is read only after the pointer has been
// checked, and it is written only on success. Running out of room is an ordinary result and
// records no fault, unlike a malformed request.
EFI_STATUS PhysicalMemory::AllocatePages(const char* service, Name caller, EFI_ALLOCATE_TYPE kind,
                                         EFI_MEMORY_TYPE type, UINTN pages, EFI_PHYSICAL_ADDRESS* memory,
                                         Name requester) {
  if (kind >= MaxAllocateType) {
    RecordFault(*caller, service, "unknown allocation type " + std::to_string(kind));
    return EFI_INVALID_PARAMETER;
  }
  if (!IsAllocatableType(type)) {
    RecordFault(*caller, service, std::string("memory type ") + HexText(type) + " (" + MemoryTypeName(type) +
                                     ") cannot be allocated");
    return EFI_INVALID_PARAMETER;
  }
  if (!UsableOutput(*caller, service, "Memory", memory, sizeof(*memory))) return EFI_INVALID_PARAMETER;
  if (pages == 0) {
    RecordFault(*caller, service, "asks for zero pages");
    return EFI_INVALID_PARAMETER;
  }
  if (kind == AllocateAddress && (*memory & kPageMask) != 0) {
    RecordFault(*caller, service, "AllocateAddress of " + HexText(*memory) + ", which is not page aligned");
    return EFI_NOT_FOUND;
  }
  // Placed after the argument checks, so a malformed call is turned away before failure injection
  // sees it.
  if (InjectedFailure(type, false, *caller)) return EFI_OUT_OF_RESOURCES;
  std::uint64_t address = *memory;
  // Quarantined memory is free memory to the caller: no room without it
  // means the quarantine gives way.
  bool taken = TakePages(kind, pages, &address);
  // (Not for a count no RAM holds: its range would reach past every
  // quarantined range above the address, and its bytes past 64 bits.)
  if (!taken && kind == AllocateAddress && !MorePagesThanRam(pages) &&
      ReleaseQuarantinedPages(address, pages << EFI_PAGE_SHIFT))
    taken = TakePages(kind, pages, &address);
  // An allocation that may go anywhere can profit from any released page, so the quarantine is
  // drained step by step, with a new attempt after each step, until one fits or nothing is left to
  // release.
  while (!taken && kind != AllocateAddress && DrainQuarantine()) {
    address = *memory;
    taken = TakePages(kind, pages, &address);
  }
  if (!taken) return kind == AllocateAddress ? EFI_NOT_FOUND : EFI_OUT_OF_RESOURCES;
  const std::uint64_t bytes = pages << EFI_PAGE_SHIFT;
  // From here on the access checks and the memory map treat the pages as allocated.
  pages_[address] = {pages, type, caller, false, requester};
  ForgetFreedPages(address, bytes);
  MarkFresh(address, bytes);
  // Only records the pages as used. Passing true would mark pages used for the first time as
  // freed, undoing the fresh marking just made.
  MarkUsedPages(address, bytes, false);
  // Makes a key returned by an earlier GetMemoryMap stale, as UEFI expects once the map may have
  // changed.
  ++map_key_;
  *memory = address;
  return EFI_SUCCESS;
}

// Tries the explanations for an address from the most specific to the least: a pool buffer, a
// misaligned address, an allocated block, an earlier free, and last an address that was not
// allocated. The order decides which fault is recorded and which status the caller gets.
EFI_STATUS PhysicalMemory::FreePages(const char* service, Name caller, EFI_PHYSICAL_ADDRESS address,
                                     UINTN pages) {
  const bool aligned = (address & kPageMask) == 0;
  // Comes before the alignment test because a pool buffer need not start on a page; the report can
  // then name the buffer instead of only its alignment.
  if (const SlotRef pool = LiveBufferAt(address)) {
    RecordFault(*caller, service,
                "pool buffer " + HexText(address) + " (" + std::to_string(Slot(pool).size) + " bytes from " +
                    *Slot(pool).owner + ") freed as pages");
    return aligned ? EFI_NOT_FOUND : EFI_INVALID_PARAMETER;
  }
  if (!aligned) {
    RecordFault(*caller, service, "address " + HexText(address) + " is not page aligned");
    return EFI_INVALID_PARAMETER;
  }
  auto block = Containing(pages_, address, [](const PageBlock& b) { return b.pages << EFI_PAGE_SHIFT; });
  if (block != pages_.end()) {
    // A copy, because the entry is erased below while its type, owner and requester are still
    // needed for the remaining parts.
    const PageBlock b = block->second;
    const std::uint64_t block_start = block->first, block_end = block_start + (b.pages << EFI_PAGE_SHIFT);
    if (b.pool_chunk) {
      RecordFault(*caller, service, HexText(address) + " is pool memory, not a page allocation");
      return EFI_NOT_FOUND;
    }
    // Any whole-page part of an allocation may be freed; what is left stays
    // allocated to its owner (and shows in the leak report if never freed).
    if (pages == 0 || pages > ((block_end - address) >> EFI_PAGE_SHIFT)) {
      RecordFault(*caller, service,
                  "frees " + std::to_string(pages) + " pages at " + HexText(address) + " of the " +
                      std::to_string(b.pages) + "-page allocation at " + HexText(block_start) + " (from " +
                      *b.owner + "), " + (pages == 0 ? "which is no pages" : "which runs past its end"));
      return EFI_NOT_FOUND;
    }
    // Freeing 3 pages at 0x202000 out of a 10-page block at 0x200000 leaves two blocks: 2 pages at
    // 0x200000 and 5 pages at 0x205000. A part that would be empty is not entered.
    const std::uint64_t bytes = pages << EFI_PAGE_SHIFT, end = address + bytes;
    pages_.erase(block);
    if (block_start < address)
      pages_[block_start] = {(address - block_start) >> EFI_PAGE_SHIFT, b.type, b.owner, false, b.requester};
    if (end < block_end) pages_[end] = {(block_end - end) >> EFI_PAGE_SHIFT, b.type, b.owner, false, b.requester};
    MarkFreed(address, bytes);
    // Remembers who freed the pages so that a second free can name them; ForgetFreedPages drops
    // the record when the memory is handed out again.
    freed_pages_[address] = {pages, caller};
    QuarantinePages(address, bytes);
    ++map_key_;
    return EFI_SUCCESS;
  }
  // Reached only if no block in pages_ holds the address, so memory allocated again since is not
  // mistaken for a double free.
  auto freed = Containing(freed_pages_, address, [](const Freed& f) { return f.size << EFI_PAGE_SHIFT; });
  if (freed != freed_pages_.end()) {
    RecordFault(*caller, service,
                "double free of " + std::to_string(pages) + " pages at " + HexText(address) + " (the " +
                    std::to_string(freed->second.size) + " pages at " + HexText(freed->first) +
                    " were already freed by " + *freed->second.by + ")");
    return EFI_NOT_FOUND;
  }
  RecordFault(*caller, service, "pages at " + HexText(address) + " were not allocated");
  return EFI_NOT_FOUND;
}

// --- Host interface ----------------------------------------------------------

void* PhysicalMemory::AllocatePoolFor(EFI_MEMORY_TYPE type, std::size_t size, const std::string& owner) {
  void* buffer = nullptr;
  // Goes through the same path as a call to the service, so argument faults and injected failures
  // apply here too; each failure status becomes a null pointer.
  return AllocatePool("AllocatePool", Intern(owner), type, size, &buffer) == EFI_SUCCESS ? buffer : nullptr;
}

EFI_STATUS PhysicalMemory::FreePoolFrom(void* buffer, const std::string& caller) {
  return FreePool("FreePool", Intern(caller), buffer);
}

EFI_STATUS PhysicalMemory::AllocatePagesFor(EFI_ALLOCATE_TYPE kind, EFI_MEMORY_TYPE type, std::size_t pages,
                                            std::uint64_t* address, const std::string& owner) {
  return AllocatePages("AllocatePages", Intern(owner), kind, type, pages, address);
}

EFI_STATUS PhysicalMemory::FreePagesFrom(std::uint64_t address, std::size_t pages, const std::string& caller) {
  return FreePages("FreePages", Intern(caller), address, pages);
}

std::uint64_t PhysicalMemory::SimulatedRangeEnd(std::uint64_t address) const {
  // Zero can stand for "no range" because neither range can end there. Without RAM above 4 GiB,
  // high_top_ equals its base and the second test matches nothing.
  if (address >= base_ && address < ram_top_) return ram_top_;
  if (address >= kRamAbove4GiBBase && address < high_top_) return high_top_;
  return 0;
}

bool PhysicalMemory::IsMapped(std::uint64_t address, std::uint64_t size) const {
  // An empty range may also sit exactly at the end of RAM, where no byte could be read.
  if (size == 0) return (address >= base_ && address <= ram_top_) || (address >= kRamAbove4GiBBase && address <= high_top_);
  const std::uint64_t end = SimulatedRangeEnd(address);
  // Comparing with the room left avoids computing address + size, which could wrap.
  return end != 0 && size <= end - address;
}

bool PhysicalMemory::Accessible(std::uint64_t address, std::uint64_t length, std::string* why) const {
  return UsableBytes(address, length, why) == length;
}

std::uint64_t PhysicalMemory::UsableBytes(std::uint64_t address, std::uint64_t length, std::string* why) const {
  // Returns how many bytes from address on can be used before the first bad one, and sets *why
  // when that is fewer than asked for. An empty range needs no memory, so Accessible accepts it at
  // any address, null included.
  if (length == 0) return 0;
  if (address > kNoLimit - length) {
    *why = "the range at " + HexText(address) + " wraps around the address space";
    return 0;
  }
  const std::uint64_t end = address + length;
  // Nothing is ever mapped at or above the end of the user address space;
  // the handle, event and registration values live there on purpose.
  if (end > kUserSpaceEnd) {
    *why = HexText(address) + " is not an address a program can use (a handle or event value taken for a pointer?)";
    return 0;
  }
  // Physical addresses above RAM and below 4 GiB are device windows or
  // nothing; the host maps none of them.
  if (address >= ram_top_ && address < kFourGiB) {
    *why = HexText(address) + " is above the top of RAM (a device window or nothing), not memory";
    return 0;
  }
  if (address < base_) {
    *why = HexText(address) + " is not mapped (a null or truncated pointer?)";
    return 0;
  }
  // Above 4 GiB, simulated RAM is the caller's only where allocated; any
  // other address there is host memory: a driver's own data or stack.
  if (IsHostMemory(address, length)) return length;
  const std::uint64_t range_end = SimulatedRangeEnd(address);
  const std::uint64_t walk_end = std::min(end, range_end);
  // Each round jumps to the end of the block or buffer holding the current address, so the cost
  // follows the number of allocations crossed, not the bytes. A range may span several page blocks
  // as long as no gap lies between them.
  for (std::uint64_t at = address; at < walk_end;) {
    if (at >= kLegacyHoleBase && at < kHighRamBase) {  // legacy areas are used directly
      at = std::min(walk_end, kHighRamBase);
      continue;
    }
    auto block = Containing(pages_, at, [](const PageBlock& b) { return b.pages << EFI_PAGE_SHIFT; });
    if (block == pages_.end()) {
      *why = HexText(at) + " is free memory (not allocated, or freed)";
      return at - address;
    }
    std::uint64_t reach = block->first + (block->second.pages << EFI_PAGE_SHIFT);
    if (block->second.pool_chunk) {
      // The guard is left out of the search. For 120 bytes asked at a 100-byte buffer, the first
      // round advances to offset 100, the second finds no buffer there, and the result is 100.
      const SlotRef buffer = LiveBufferHolding(at, false);
      if (!buffer) {
        *why = HexText(at) + " is pool memory outside any live pool buffer (past an end, or freed)";
        return at - address;
      }
      reach = SlotAddress(buffer) + Slot(buffer).size;
    }
    at = std::min(walk_end, reach);
  }
  // Tested after the walk, so an unallocated byte below the top of memory is reported first, being
  // the earlier problem.
  if (end > range_end) {
    *why = "the range at " + HexText(address) + " runs past the top of memory";
    return range_end - address;
  }
  return length;
}

bool PhysicalMemory::CheckedOutput(const std::string& caller, const char* service, const char* name,
                                   const void* pointer, std::size_t size) {
  // Null gets its own message, which says more than the unmapped address it would otherwise be
  // reported as.
  if (pointer == nullptr) {
    RecordFault(caller, service, std::string(name) + " is null");
    return false;
  }
  std::string why;
  if (!Accessible(reinterpret_cast<std::uint64_t>(pointer), size, &why)) {
    RecordFault(caller, service, std::string(name) + ": " + why);
    return false;
  }
  return true;
}

// --- Memory map --------------------------------------------------------------

// RAM is the low area below the legacy hole, the area above 1 MiB and the
// RAM above 4 GiB; the legacy BIOS area is reserved. Within RAM, what no
// page block holds is free memory to anyone outside (free ranges and
// quarantined pages alike), so the map is one ordered walk over the page
// blocks, gaps between them conventional. Neighbours of one type become one
// descriptor.
std::vector<PhysicalMemory::Range> PhysicalMemory::MapRanges() const {
  std::vector<Range> merged;
  auto add = [&merged](std::uint64_t start, std::uint64_t end, EFI_MEMORY_TYPE type) {
    // Empty pieces occur where a block starts right at an area's start or at the previous block's
    // end, and for the last area when there is no RAM above 4 GiB.
    if (start == end) return;
    // Merging also works across areas: reserved pages allocated at kHighRamBase extend the
    // descriptor of the legacy BIOS area before them.
    if (!merged.empty() && merged.back().end == start && merged.back().type == type)
      merged.back().end = end;
    else
      merged.push_back({start, end, type});
  };
  const Range ram[] = {{base_, kLegacyHoleBase, EfiConventionalMemory},
                       {kLegacyBiosBase, kHighRamBase, EfiReservedMemoryType},
                       {kHighRamBase, ram_top_, EfiConventionalMemory},
                       {kRamAbove4GiBBase, high_top_, EfiConventionalMemory}};
  // Shared by all areas instead of restarted for each: areas and blocks both come in address
  // order, so one pass over pages_ serves the whole map.
  auto block = pages_.begin();
  for (const Range& area : ram) {
    std::uint64_t at = area.start;
    for (; block != pages_.end() && block->first < area.end; ++block) {
      const std::uint64_t end = block->first + (block->second.pages << EFI_PAGE_SHIFT);
      add(at, block->first, area.type);
      add(block->first, end, block->second.type);
      at = end;
    }
    add(at, area.end, area.type);
  }
  return merged;
}

// Supports the usual two calls: one with a small size to learn how much is needed, then one with a
// buffer. The null checks on the other arguments therefore wait until the size is sufficient.
EFI_STATUS PhysicalMemory::GetMemoryMap(const char* service, const std::string& caller, UINTN* map_size,
                                        EFI_MEMORY_DESCRIPTOR* map, UINTN* map_key, UINTN* descriptor_size,
                                        UINT32* descriptor_version) {
  if (!UsableOutput(caller, service, "MemoryMapSize", map_size, sizeof(*map_size))) return EFI_INVALID_PARAMETER;
  // The other outputs are written even when the buffer is too small.
  if ((descriptor_size != nullptr &&
       !UsableOutput(caller, service, "DescriptorSize", descriptor_size, sizeof(*descriptor_size))) ||
      (descriptor_version != nullptr &&
       !UsableOutput(caller, service, "DescriptorVersion", descriptor_version, sizeof(*descriptor_version))) ||
      (map_key != nullptr && !UsableOutput(caller, service, "MapKey", map_key, sizeof(*map_key))))
    return EFI_INVALID_PARAMETER;
  const std::vector<Range> ranges = MapRanges();
  const UINTN needed = ranges.size() * kDescriptorSize;
  if (descriptor_size != nullptr) *descriptor_size = kDescriptorSize;
  if (descriptor_version != nullptr) *descriptor_version = EFI_MEMORY_DESCRIPTOR_VERSION;
  // Allocating a buffer of this size can itself split a range and add descriptors, so a caller
  // should leave some room beyond it.
  if (*map_size < needed) {
    *map_size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (map == nullptr || map_key == nullptr || descriptor_size == nullptr || descriptor_version == nullptr) {
    RecordFault(caller, service,
                map == nullptr ? "MemoryMap is null" : "MapKey, DescriptorSize or DescriptorVersion is null");
    return EFI_INVALID_PARAMETER;
  }
  std::string why;
  // Checks the bytes about to be written, not the size the caller claims, which may be larger than
  // needed.
  if (!Accessible(reinterpret_cast<std::uint64_t>(map), needed, &why)) {
    RecordFault(caller, service, "MemoryMap buffer: " + why);
    return EFI_INVALID_PARAMETER;
  }
  auto* out = reinterpret_cast<std::uint8_t*>(map);
  for (const Range& r : ranges) {
    EFI_MEMORY_DESCRIPTOR d{};
    d.Type = r.type;
    d.PhysicalStart = r.start;
    d.VirtualStart = 0;
    // The end is exclusive, so 0x100000 to 0x180000 gives 128 pages.
    d.NumberOfPages = (r.end - r.start) >> EFI_PAGE_SHIFT;
    d.Attribute = kRamAttributes | (IsRuntimeType(r.type) ? EFI_MEMORY_RUNTIME : 0);
    // Entries are kDescriptorSize apart, which need not equal sizeof(d); clearing the whole entry
    // first leaves no stale bytes behind the copied structure.
    std::memset(out, 0, kDescriptorSize);
    std::memcpy(out, &d, sizeof(d));
    out += kDescriptorSize;
  }
  *map_size = needed;
  *map_key = map_key_;
  return EFI_SUCCESS;
}

// --- Reports -----------------------------------------------------------------

std::vector<PhysicalMemory::Allocation> PhysicalMemory::Outstanding() const {
  // Page blocks in address order, and the live buffers of a pool chunk in
  // the order of their slots: the list comes out sorted.
  std::vector<Allocation> out;
  for (const auto& [start, block] : pages_) {
    // A pool chunk is not listed itself, since its block belongs to the pool; its live buffers are
    // listed under their own owners instead.
    if (!block.pool_chunk) {
      out.push_back({start, block.pages << EFI_PAGE_SHIFT, block.type, false, *block.owner});
      continue;
    }
    const EFI_MEMORY_TYPE type = chunks_[block.chunk].type;
    ForEachLiveBuffer(block.chunk, [&](SlotRef ref) {
      out.push_back({SlotAddress(ref), Slot(ref).size, type, true, *Slot(ref).owner});
    });
  }
  return out;
}

std::string PhysicalMemory::OwnerOf(std::uint64_t address) const {
  auto block = Containing(pages_, address, [](const PageBlock& b) { return b.pages << EFI_PAGE_SHIFT; });
  if (block == pages_.end()) return "";
  if (!block->second.pool_chunk) return *block->second.owner;
  // Guard bytes and freed buffers belong to nobody, so they give an empty name just as free memory
  // does.
  const SlotRef buffer = LiveBufferHolding(address, false);
  return buffer ? *Slot(buffer).owner : "";
}

std::vector<PhysicalMemory::Allocation> PhysicalMemory::LeakReport() const {
  std::vector<Allocation> out;
  // Moving the entries out is fine because the list is a temporary that lives only as long as this
  // loop.
  for (Allocation& a : Outstanding())
    if (a.owner != "host" && a.owner != "platform") out.push_back(std::move(a));
  // DescribeLeaks relies on this order: entries of one owner and type must be adjacent to be
  // counted as one group.
  std::sort(out.begin(), out.end(), [](const Allocation& a, const Allocation& b) {
    return std::tie(a.owner, a.type, a.address) < std::tie(b.owner, b.type, b.address);
  });
  return out;
}

std::string PhysicalMemory::DescribeLeaks() const {
  std::string out;
  const std::vector<Allocation> leaks = LeakReport();
  for (std::size_t i = 0; i < leaks.size();) {
    std::size_t j = i;
    std::uint64_t bytes = 0;
    // Runs j to the end of the group that starts at i. Two leaks of 100 and 28 bytes with the same
    // owner and type become one line with 2 allocations and 128 bytes, and the next group starts
    // at j.
    for (; j < leaks.size() && leaks[j].owner == leaks[i].owner && leaks[j].type == leaks[i].type; ++j)
      bytes += leaks[j].size;
    const std::size_t count = j - i;
    out += leaks[i].owner + ": " + MemoryTypeName(leaks[i].type) + ": " + std::to_string(count) +
           (count == 1 ? " allocation, " : " allocations, ") + std::to_string(bytes) + " bytes\n";
    i = j;
  }
  return out;
}

std::size_t PhysicalMemory::LiveAllocationsOf(const std::string& owner) const {
  // Looked up without adding it: a name that was not interned cannot own anything. Once found,
  // comparing pointers replaces comparing strings for each allocation.
  auto name = names_.find(owner);
  if (name == names_.end()) return 0;
  const Name wanted = &*name;
  std::size_t n = 0;
  for (const auto& [start, block] : pages_) {
    if (!block.pool_chunk) {
      n += block.owner == wanted;
      continue;
    }
    ForEachLiveBuffer(block.chunk, [&](SlotRef ref) { n += Slot(ref).owner == wanted; });
  }
  return n;
}

}  // namespace dxesim

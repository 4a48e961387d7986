// Pool buffers: AllocatePool and FreePool of the simulated memory, the slabs
// and size classes they are carved from, and the records that name a buffer's
// owner and recognise its second free.
//
// Every step of an allocation or a free is constant time: a buffer's chunk is
// found from its page, its slot from its offset in the chunk, a free slot from
// the chunk's list or the next never used one. The records are host arrays
// by chunk and slot number that grow to the most a boot has needed and are
// reused after that, so a call allocates no host memory.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

#include "dxesim/hex_text.h"
#include "dxesim/memory.h"
#include "memory_marks.h"
#include "quarantine.h"

namespace dxesim {
namespace {

using memory_marks::AlignUp;
using memory_marks::Containing;
using memory_marks::Fill;
using memory_marks::FirstNotPattern;
using memory_marks::Poison;
using memory_marks::Unpoison;

// Slot sizes of the size classes (a buffer, its guard and the rounding up to
// the class): 32 to 512 bytes in steps of 16, then eight steps to each
// doubling up to the largest slab span.
constexpr std::uint64_t kSmallestSlot = 32;
constexpr std::uint64_t kSlotStep = 16;
constexpr std::uint64_t kLargestSteppedSlot = 512;
constexpr std::uint64_t kStepsPerDoubling = 8;
constexpr std::size_t kDoublings = 5;  // 512 to 16384
constexpr std::size_t kSizeClasses =
    (kLargestSteppedSlot - kSmallestSlot) / kSlotStep + 1 + kDoublings * kStepsPerDoubling;

constexpr std::array<std::uint32_t, kSizeClasses> kClassSlotBytes = [] {
  std::array<std::uint32_t, kSizeClasses> slots{};
  std::size_t n = 0;
  for (std::uint64_t bytes = kSmallestSlot; bytes <= kLargestSteppedSlot; bytes += kSlotStep)
    slots[n++] = static_cast<std::uint32_t>(bytes);
  for (std::uint64_t base = kLargestSteppedSlot; n < kSizeClasses; base *= 2)
    for (std::uint64_t step = 1; step <= kStepsPerDoubling; ++step)
      slots[n++] = static_cast<std::uint32_t>(base + base / kStepsPerDoubling * step);
  return slots;
}();
static_assert(kClassSlotBytes.back() == PhysicalMemory::kLargestSlabSpan);

// The smallest class whose slot holds a span, by the span in sixteenths
// rounded up.
constexpr std::uint64_t kClassIndexStep = 16;
constexpr auto kClassBySpan = [] {
  std::array<std::uint8_t, PhysicalMemory::kLargestSlabSpan / kClassIndexStep + 1> classes{};
  std::size_t size_class = 0;
  for (std::size_t i = 0; i < classes.size(); ++i) {
    while (kClassSlotBytes[size_class] < i * kClassIndexStep) ++size_class;
    classes[i] = static_cast<std::uint8_t>(size_class);
  }
  return classes;
}();
static_assert(kSizeClasses <= 0xFF);

std::uint32_t SizeClassOf(std::uint64_t span) {
  return kClassBySpan[(span + kClassIndexStep - 1) / kClassIndexStep];
}

constexpr unsigned kReciprocalShift = 32;
static_assert(PhysicalMemory::kPoolChunkPages * EFI_PAGE_SIZE <= (1u << 16) &&
                  PhysicalMemory::kLargestSlabSpan <= (1u << 14),
              "a slot found by multiplying with the reciprocal is exact only for these");

const std::string& PoolOwnerName() {
  static const std::string name = "pool";
  return name;
}

}  // namespace

// --- Chunks ------------------------------------------------------------------

std::size_t PhysicalMemory::PageIndex(std::uint64_t address) const {
  if (address >= base_ && address < ram_top_) return address >> EFI_PAGE_SHIFT;
  if (address >= kRamAbove4GiBBase && address < high_top_)
    return (ram_top_ >> EFI_PAGE_SHIFT) + ((address - kRamAbove4GiBBase) >> EFI_PAGE_SHIFT);
  return kNoPage;
}

std::uint32_t PhysicalMemory::PoolChunkAt(std::uint64_t address) const {
  if (!page_chunks_) return kNone;
  const std::size_t page = PageIndex(address);
  return page == kNoPage ? kNone : page_chunks_.get()[page] - 1;
}

void PhysicalMemory::MakePageTables() {
  if (page_chunks_) return;
  // Zeroed host memory, touched only where memory is handed out.
  const std::size_t pages = (ram_top_ >> EFI_PAGE_SHIFT) + ((high_top_ - kRamAbove4GiBBase) >> EFI_PAGE_SHIFT);
  page_chunks_.reset(static_cast<std::uint32_t*>(std::calloc(pages, sizeof(std::uint32_t))));
  used_pages_.reset(static_cast<std::uint64_t*>(std::calloc(pages / kBitsPerWord + 1, sizeof(std::uint64_t))));
  if (!page_chunks_ || !used_pages_) std::abort();
}

void PhysicalMemory::MarkUsedPages(std::uint64_t address, std::uint64_t length, bool mark_new_freed) {
  MakePageTables();
  const std::size_t first = PageIndex(address);
  for (std::size_t page = 0; page < (length >> EFI_PAGE_SHIFT); ++page) {
    std::uint64_t& word = used_pages_.get()[(first + page) / kBitsPerWord];
    const std::uint64_t bit = std::uint64_t{1} << ((first + page) % kBitsPerWord);
    if ((word & bit) != 0) continue;
    word |= bit;
    if (mark_new_freed) MarkFreed(address + (page << EFI_PAGE_SHIFT), EFI_PAGE_SIZE);
  }
}

void PhysicalMemory::MarkSlotPages(const PoolChunk& chunk, std::uint32_t slot) {
  const std::uint64_t begin = chunk.start + slot * chunk.slot_bytes;
  const std::uint64_t first = begin & ~std::uint64_t{EFI_PAGE_SIZE - 1};
  const std::uint64_t end = AlignUp(begin + chunk.slot_bytes, EFI_PAGE_SIZE);
  MarkUsedPages(first, end - first, true);
}

void PhysicalMemory::SetPageChunks(const PoolChunk& chunk, std::uint32_t value) {
  std::uint32_t* pages = page_chunks_.get() + PageIndex(chunk.start);
  std::fill(pages, pages + chunk.pages, value);
}

PhysicalMemory::PoolType& PhysicalMemory::FindPoolType(EFI_MEMORY_TYPE type) {
  for (last_pool_type_ = 0; last_pool_type_ < pool_types_.size(); ++last_pool_type_)
    if (pool_types_[last_pool_type_].type == type) return pool_types_[last_pool_type_];
  pool_types_.push_back({type, std::vector<std::uint32_t>(kSizeClasses, kNone)});
  return pool_types_.back();
}

void PhysicalMemory::ListWithRoom(std::uint32_t number) {
  PoolChunk& chunk = chunks_[number];
  std::uint32_t& first = PoolTypeOf(chunk.type).with_room[chunk.size_class];
  chunk.previous = kNone;
  chunk.next = first;
  if (first != kNone) chunks_[first].previous = number;
  first = number;
  chunk.listed = true;
}

void PhysicalMemory::UnlistWithRoom(std::uint32_t number) {
  PoolChunk& chunk = chunks_[number];
  if (chunk.previous != kNone)
    chunks_[chunk.previous].next = chunk.next;
  else
    PoolTypeOf(chunk.type).with_room[chunk.size_class] = chunk.next;
  if (chunk.next != kNone) chunks_[chunk.next].previous = chunk.previous;
  chunk.previous = chunk.next = kNone;
  chunk.listed = false;
}

std::uint32_t PhysicalMemory::NewPoolChunk(EFI_MEMORY_TYPE type, std::uint32_t size_class, std::uint64_t span) {
  const bool slab = size_class != kNone;
  const std::uint64_t pages = slab ? kPoolChunkPages : EfiSizeToPages(span);
  std::uint64_t start = 0;
  if (!TakePages(AllocateAnyPages, pages, &start)) return kNone;
  MakePageTables();
  if (pool_name_ == nullptr) pool_name_ = Intern(PoolOwnerName());
  const std::uint32_t number = memory_marks::TakeRecordNumber(spare_chunks_, chunks_);
  PoolChunk& chunk = chunks_[number];
  const std::uint64_t bytes = pages << EFI_PAGE_SHIFT;
  chunk.start = start;
  chunk.pages = pages;
  chunk.type = type;
  chunk.size_class = size_class;
  chunk.slot_bytes = slab ? kClassSlotBytes[size_class] : span;
  chunk.slot_count = slab ? static_cast<std::uint32_t>(bytes / chunk.slot_bytes) : 1;
  chunk.slot_reciprocal = ((std::uint64_t{1} << kReciprocalShift) + chunk.slot_bytes - 1) / chunk.slot_bytes;
  chunk.carved = 0;
  chunk.live = 0;
  chunk.free_head = kNone;
  chunk.previous = chunk.next = kNone;
  chunk.listed = false;
  chunk.live_bits.assign((chunk.slot_count + kBitsPerWord - 1) / kBitsPerWord, 0);
  // Room for every slot's record at once, none written before its slot is
  // carved: a slab of 2,048 slots that serves a few buffers touches a few
  // records (a chunk number taken again keeps the room it has).
  // Aligned to cache lines, so that no record straddles two.
  static_assert(memory_marks::kCacheLineBytes % sizeof(PoolSlot) == 0);
  if (chunk.slot_capacity < chunk.slot_count) {
    const std::size_t bytes = AlignUp(chunk.slot_count * sizeof(PoolSlot), memory_marks::kCacheLineBytes);
    chunk.slots.reset(static_cast<PoolSlot*>(std::aligned_alloc(memory_marks::kCacheLineBytes, bytes)));
    if (!chunk.slots) std::abort();
    chunk.slot_capacity = chunk.slot_count;
  }
  pages_[start] = {pages, type, pool_name_, true, nullptr, number};
  SetPageChunks(chunk, number + 1);
  ForgetFreedPages(start, bytes);
  // Pool space no buffer holds stays poisoned and patterned as freed (free
  // memory handed out before already is). A slab's pages are marked as its
  // slots are first carved, in order: a platform that lives for a few
  // allocations (a fuzz input's) does not pattern whole slabs it never uses.
  if (!slab) MarkUsedPages(start, bytes, true);
  if (slab) ListWithRoom(number);
  return number;
}

void PhysicalMemory::ReleasePoolSlot(std::uint32_t number, std::uint32_t slot) {
  PoolChunk& chunk = chunks_[number];
  chunk.slots[slot].next.slot = chunk.free_head;
  chunk.free_head = slot;
  if (--chunk.live == 0) {
    ReturnPoolChunk(number);
    return;
  }
  if (!chunk.listed && chunk.size_class != kNone) ListWithRoom(number);
}

void PhysicalMemory::ReturnPoolChunk(std::uint32_t number) {
  PoolChunk& chunk = chunks_[number];
  if (chunk.listed) UnlistWithRoom(number);
  pages_.erase(chunk.start);
  SetPageChunks(chunk, 0);
  ReturnPages(chunk.start, chunk.pages);
  ++map_key_;
  // Its records stay a while for a late second free; the oldest chunks'
  // numbers are taken again.
  retired_chunks_.push_back(number);
  retired_bytes_ += chunk.pages << EFI_PAGE_SHIFT;
  while (retired_bytes_ > kFreedPoolHistoryBytes) {
    const std::uint32_t oldest = retired_chunks_.front();
    retired_chunks_.pop_front();
    retired_bytes_ -= chunks_[oldest].pages << EFI_PAGE_SHIFT;
    spare_chunks_.push_back(oldest);
  }
}

// --- Finding buffers -----------------------------------------------------------

PhysicalMemory::SlotRef PhysicalMemory::SlotStartingAt(std::uint32_t number, std::uint64_t address) const {
  const PoolChunk& chunk = chunks_[number];
  if (address < chunk.start || address - chunk.start >= (chunk.pages << EFI_PAGE_SHIFT)) return {};
  const std::uint64_t offset = address - chunk.start;
  std::uint32_t slot = 0;
  if (chunk.size_class == kNone) {
    if (offset != 0) return {};
  } else {
    // Exact for a slab's offsets (below 2^16) and slot sizes (2^14 at most).
    slot = static_cast<std::uint32_t>((offset * chunk.slot_reciprocal) >> kReciprocalShift);
    if (slot * chunk.slot_bytes != offset) return {};
  }
  if (slot >= chunk.carved) return {};
  return {number, slot};
}

PhysicalMemory::SlotRef PhysicalMemory::LiveBufferAt(std::uint64_t address) const {
  const std::uint32_t number = PoolChunkAt(address);
  if (number == kNone) return {};
  const SlotRef ref = SlotStartingAt(number, address);
  return ref && Slot(ref).state == SlotState::kLive ? ref : SlotRef{};
}

PhysicalMemory::SlotRef PhysicalMemory::LiveBufferHolding(std::uint64_t address, bool with_guard) const {
  const std::uint32_t number = PoolChunkAt(address);
  if (number == kNone) return {};
  const PoolChunk& chunk = chunks_[number];
  const std::uint64_t offset = address - chunk.start;
  const std::uint64_t slot = offset / chunk.slot_bytes;
  if (slot >= chunk.carved) return {};
  const SlotRef ref{number, static_cast<std::uint32_t>(slot)};
  const PoolSlot& record = Slot(ref);
  if (record.state != SlotState::kLive) return {};
  const std::uint64_t reach = with_guard ? chunk.slot_bytes : record.size;
  return offset - slot * chunk.slot_bytes < reach ? ref : SlotRef{};
}

PhysicalMemory::SlotRef PhysicalMemory::FreedBufferAt(std::uint64_t address) const {
  // Pool pages in use first, then those gone back, newest first: the first
  // slot found starting at the address is the last buffer there.
  if (const std::uint32_t number = PoolChunkAt(address); number != kNone) {
    if (const SlotRef ref = SlotStartingAt(number, address); ref && Slot(ref).state == SlotState::kFreed) return ref;
  }
  for (std::size_t i = retired_chunks_.size(); i-- > 0;) {
    if (const SlotRef ref = SlotStartingAt(retired_chunks_[i], address); ref && Slot(ref).state == SlotState::kFreed)
      return ref;
  }
  return {};
}

// --- AllocatePool and FreePool -------------------------------------------------

void* PhysicalMemory::CarvePool(EFI_MEMORY_TYPE type, std::uint64_t size, Name owner, Name requester) {
  const std::uint64_t span = AlignUp(size + kPoolGuardBytes, kPoolAlignment);
  std::uint32_t number = kNone;
  std::uint32_t slot = 0;
  if (span <= kLargestSlabSpan) {
    const std::uint32_t size_class = SizeClassOf(span);
    number = PoolTypeOf(type).with_room[size_class];
    if (number == kNone) number = NewPoolChunk(type, size_class, span);
    if (number == kNone) return nullptr;
    PoolChunk& chunk = chunks_[number];
    if (chunk.free_head != kNone) {
      slot = chunk.free_head;
      chunk.free_head = chunk.slots[slot].next.slot;
    } else {
      slot = chunk.carved++;
      MarkSlotPages(chunk, slot);
    }
    if (chunk.free_head == kNone && chunk.carved == chunk.slot_count) UnlistWithRoom(number);
  } else {
    number = NewPoolChunk(type, kNone, span);
    if (number == kNone) return nullptr;
    slot = chunks_[number].carved++;
  }
  PoolChunk& chunk = chunks_[number];
  ++chunk.live;
  chunk.slots[slot] = {owner, requester, static_cast<std::uint32_t>(size), SlotState::kLive, {}};
  chunk.live_bits[slot / kBitsPerWord] |= std::uint64_t{1} << (slot % kBitsPerWord);
  // The buffer, then its guard: the rest of the slot.
  const std::uint64_t address = chunk.start + slot * chunk.slot_bytes;
  Unpoison(address, chunk.slot_bytes);
  Fill(address, size, kFreshPattern);
  Fill(address + size, chunk.slot_bytes - size, kGuardPattern);
  Poison(address + size, chunk.slot_bytes - size);
  return reinterpret_cast<void*>(address);
}

EFI_STATUS PhysicalMemory::AllocatePool(const char* service, Name caller, EFI_MEMORY_TYPE type,
                                        UINTN size, void** buffer, Name requester) {
  if (!IsAllocatableType(type)) {
    RecordFault(*caller, service, std::string("memory type ") + HexText(type) + " (" + MemoryTypeName(type) +
                                     ") cannot be allocated");
    return EFI_INVALID_PARAMETER;
  }
  if (!UsableOutput(*caller, service, "Buffer", buffer, sizeof(*buffer))) return EFI_INVALID_PARAMETER;
  if (InjectedFailure(type, true, *caller)) return EFI_OUT_OF_RESOURCES;
  if (size > std::max(ram_top_, high_top_)) return EFI_OUT_OF_RESOURCES;
  void* address = CarvePool(type, size, caller, requester);
  while (address == nullptr && DrainQuarantine()) address = CarvePool(type, size, caller, requester);
  if (address == nullptr) return EFI_OUT_OF_RESOURCES;
  ++map_key_;
  *buffer = address;
  return EFI_SUCCESS;
}

EFI_STATUS PhysicalMemory::FreePool(const char* service, Name caller, void* buffer) {
  if (buffer == nullptr) {
    RecordFault(*caller, service, "Buffer is null");
    return EFI_INVALID_PARAMETER;
  }
  const auto address = reinterpret_cast<std::uint64_t>(buffer);
  if (const SlotRef live = LiveBufferAt(address)) {
    PoolChunk& chunk = chunks_[live.chunk];
    PoolSlot& slot = chunk.slots[live.slot];
    // The guard after the buffer must be as it was left.
    const std::uint64_t guard = address + slot.size, guard_length = chunk.slot_bytes - slot.size;
    Unpoison(guard, guard_length);
    if (const std::uint64_t damaged = FirstNotPattern(guard, guard_length, kGuardPattern); damaged != guard_length)
      RecordFault(*caller, service,
                  "the " + std::to_string(slot.size) + "-byte pool buffer at " + HexText(address) + " (from " +
                      *slot.owner + ") was written past its end (at offset " + std::to_string(slot.size + damaged) +
                      ")");
    slot.state = SlotState::kFreed;
    slot.owner = caller;
    slot.requester = nullptr;
    chunk.live_bits[live.slot / kBitsPerWord] &= ~(std::uint64_t{1} << (live.slot % kBitsPerWord));
    const std::uint64_t length = chunk.slot_bytes;
    MarkFreed(address, length);
    ++map_key_;
    // The chunk counts the buffer as live until the quarantine lets it go.
    QuarantinePoolSlot(live.chunk, live.slot);
    return EFI_SUCCESS;
  }
  auto page = Containing(pages_, address, [](const PageBlock& b) { return b.pages << EFI_PAGE_SHIFT; });
  if (page != pages_.end() && !page->second.pool_chunk) {
    RecordFault(*caller, service,
                HexText(address) + " is page memory (the " + std::to_string(page->second.pages) + "-page allocation at " +
                    HexText(page->first) + " from " + *page->second.owner + "), not a pool buffer");
    return EFI_INVALID_PARAMETER;
  }
  if (const SlotRef inside = LiveBufferHolding(address, true)) {
    RecordFault(*caller, service,
                HexText(address) + " is inside the pool buffer at " + HexText(SlotAddress(inside)) + ", not at its start");
    return EFI_INVALID_PARAMETER;
  }
  if (const SlotRef freed = FreedBufferAt(address)) {
    RecordFault(*caller, service,
                "double free of the " + std::to_string(Slot(freed).size) + "-byte pool buffer at " + HexText(address) +
                    " (already freed by " + *Slot(freed).owner + ")");
    return EFI_INVALID_PARAMETER;
  }
  RecordFault(*caller, service, HexText(address) + " is not a pool buffer");
  return EFI_INVALID_PARAMETER;
}

}  // namespace dxesim

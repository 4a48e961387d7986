// Simulated physical memory: pages and pool by memory type, the memory map, fault checks, poisoning, leak report, injected failures.
//
// The physical address space is mapped into the host process at the same
// numeric addresses (identity mapped), so an address a driver keeps in a
// 32-bit table field is a host pointer:
//   0x00000000-0x00000FFF  not mapped: a null dereference still faults
//   0x00001000-0x0009FFFF  conventional RAM
//   0x000A0000-0x000DFFFF  legacy video / option ROM hole: mapped, never allocated, not in the memory map
//   0x000E0000-0x000FFFFF  legacy BIOS region: mapped, reported reserved, written directly by drivers
//   0x00100000-ram_top     RAM
//   kRamAbove4GiBBase-...  RAM above 4 GiB (ram_above_4g bytes): AllocateAnyPages
//                          and pool come from here first, as on a machine with
//                          more than 4 GiB, so a pointer cut to 32 bits shows
// Page allocations come top-down from free RAM; pool buffers are carved from
// pool pages of the buffer's own memory type. Freed memory waits in a
// quarantine before it is handed out again (as address sanitizers do), so a
// second free of a block is still recognised as one. Bookkeeping (owners, pool
// headers, freed ranges) lives in host memory, never in the simulated space,
// so a driver overwriting memory cannot corrupt it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "dxesim/fifo_ring.h"
#include "dxesim/platform.h"

namespace dxesim {

struct MemoryServices;

class PhysicalMemory {
 public:
  // Fill patterns: UEFI does not clear what it hands out, so fresh memory
  // holds a pattern that makes a forgotten clear visible; freed memory holds
  // another so that a read after free is recognisable.
  static constexpr std::uint8_t kFreshPattern = 0xCC;
  static constexpr std::uint8_t kFreedPattern = 0xAF;
  // Bytes after each pool buffer that must stay untouched (checked at FreePool).
  static constexpr std::uint8_t kGuardPattern = 0xBD;
  static constexpr std::size_t kPoolGuardBytes = 16;
  static constexpr std::size_t kPoolAlignment = 8;
  // Pool buffers up to kLargestSlabSpan bytes with their guard share slabs of
  // this many pages, each slab cut into equal slots of one size class; a
  // larger buffer has pages of its own.
  static constexpr std::size_t kPoolChunkPages = 16;
  static constexpr std::size_t kLargestSlabSpan = 16384;

  static constexpr std::uint64_t kLegacyHoleBase = 0xA0000;
  static constexpr std::uint64_t kLegacyBiosBase = 0xE0000;
  static constexpr std::uint64_t kHighRamBase = 0x100000;
  // Largest ram_top: AddressSanitizer's shadow memory begins here.
  static constexpr std::uint64_t kMaxRamTop = 0x7fff8000;
  // RAM above 4 GiB starts here: the first place above AddressSanitizer's
  // shadow memory (which ends at 0x10007fff8000) that nothing else of the
  // host uses, chosen so that the low 32 bits of every address in it
  // (0xC0000000 and up) fall between the top of low RAM and 4 GiB, where
  // nothing is mapped: a pointer cut to 32 bits faults when it is used.
  static constexpr std::uint64_t kRamAbove4GiBBase = 0x1000C0000000;
  // Most RAM above 4 GiB: keeps the cut-down addresses below 4 GiB.
  static constexpr std::uint64_t kMaxRamAbove4GiB = 0x40000000;
  // Bytes of freed memory held back from reuse before the oldest is released.
  static constexpr std::uint64_t kQuarantineBytes = 16 << 20;
  // Bytes of pool pages, gone back to free memory, whose freed buffers are
  // still recognised when freed again.
  static constexpr std::uint64_t kFreedPoolHistoryBytes = 16 << 20;
  // Size of one descriptor GetMemoryMap returns (larger than the structure,
  // as on real firmware, so callers must step by the size they are given).
  static constexpr std::size_t kDescriptorSize = sizeof(EFI_MEMORY_DESCRIPTOR) + 8;

  // Maps the address space; aborts the process when ram_top is unusable or
  // the fixed addresses are taken (e.g. by a second platform).
  PhysicalMemory(Platform& platform, std::uint64_t ram_top, std::uint64_t ram_above_4g = 0);
  ~PhysicalMemory();
  PhysicalMemory(const PhysicalMemory&) = delete;
  PhysicalMemory& operator=(const PhysicalMemory&) = delete;

  // Puts this subsystem's services into the boot services table.
  void FillBootServices(EFI_BOOT_SERVICES& bs);

  // --- Host interface for the rest of the platform --------------------------
  // Pool buffer of `type` owned by `owner`; nullptr on failure (including an
  // injected failure).
  void* AllocatePoolFor(EFI_MEMORY_TYPE type, std::size_t size, const std::string& owner);
  EFI_STATUS FreePoolFrom(void* buffer, const std::string& caller);
  EFI_STATUS AllocatePagesFor(EFI_ALLOCATE_TYPE kind, EFI_MEMORY_TYPE type, std::size_t pages,
                              std::uint64_t* address, const std::string& owner);
  EFI_STATUS FreePagesFrom(std::uint64_t address, std::size_t pages, const std::string& caller);

  // Whether [address, address + size) lies inside the simulated space.
  bool IsMapped(std::uint64_t address, std::uint64_t size) const;
  // Whether a service may read or write [address, address + length) for a
  // driver: the driver's own host memory (its data, its stack) always; inside
  // the simulated space only allocated memory and the legacy areas; never
  // null, the device windows below 4 GiB or an address no program can use
  // (a handle or event value taken for a pointer). `why` gets the reason
  // when not.
  bool Accessible(std::uint64_t address, std::uint64_t length, std::string* why) const;
  // How many bytes from `address` (at most `length`) a service may use: the
  // part of the range Accessible would pass, for reading a caller's string
  // no further than its memory goes. `why` gets the reason the run ends
  // short of `length`.
  std::uint64_t UsableBytes(std::uint64_t address, std::uint64_t length, std::string* why) const;
  std::uint64_t base() const { return base_; }
  std::uint64_t ram_top() const { return ram_top_; }
  // RAM above 4 GiB: [high_base(), high_top()); empty when the board has none.
  std::uint64_t high_base() const { return kRamAbove4GiBBase; }
  std::uint64_t high_top() const { return high_top_; }
  // Bytes of freed memory waiting in the quarantine.
  std::uint64_t QuarantinedBytes() const { return quarantine_bytes_; }
  // How much freed memory the quarantine holds back (kQuarantineBytes by
  // default; 0 hands freed memory out again at once, as a firmware core
  // does). Lowering it releases the oldest entries beyond the new limit.
  void SetQuarantineLimit(std::uint64_t bytes);

  struct Allocation {
    std::uint64_t address;
    std::uint64_t size;  // bytes (pages * 4 KiB for page allocations)
    EFI_MEMORY_TYPE type;
    bool pool;
    std::string owner;
  };
  // Owner of the live allocation (pool buffer or pages) holding `address`;
  // "" when none does.
  std::string OwnerOf(std::uint64_t address) const;
  // The image a live allocation starting at `address` was made for
  // (ServiceCall::Requester): the driver that called into another's
  // protocol, which allocated. Recorded by the services at each allocation;
  // "" when unknown.
  std::string RequesterOf(std::uint64_t address) const;
  // Every live allocation, by address.
  std::vector<Allocation> Outstanding() const;
  // How many live allocations (pool buffers and page allocations) `owner`
  // holds: a count without building the list.
  std::size_t LiveAllocationsOf(const std::string& owner) const;
  // Live allocations of images (owner neither "host" nor "platform"), sorted
  // by image, then type, then address.
  std::vector<Allocation> LeakReport() const;
  // One line per image and memory type:
  //   "<image>: <type name>: <n> allocation(s), <bytes> bytes"
  std::string DescribeLeaks() const;

  // Changes whenever an allocation or a free changes the memory map.
  UINTN MapKey() const { return map_key_; }

  // --- Failure injection ------------------------------------------------------
  // The nth allocation from now (1-based, pages or pool) fails with
  // EFI_OUT_OF_RESOURCES.
  void FailNthAllocation(unsigned n);
  // Every allocation of this type fails with EFI_OUT_OF_RESOURCES.
  void FailAllocationsOfType(EFI_MEMORY_TYPE type);
  void ClearInjectedFailures();
  // Allocations counted so far (every AllocatePages and AllocatePool call
  // that reached the failure check; the count --fail-allocation refers to).
  std::uint64_t AllocationsCounted() const { return allocation_count_; }
  // Called for each counted allocation with its number, memory type, kind
  // and calling image, before the failure check (for tools that map the
  // allocations of a boot).
  using AllocationObserver =
      std::function<void(std::uint64_t number, EFI_MEMORY_TYPE type, bool pool, const std::string& caller)>;
  void ObserveAllocations(AllocationObserver observer) { observer_ = std::move(observer); }

  static const char* MemoryTypeName(EFI_MEMORY_TYPE type);
  // Whether AllocatePages / AllocatePool accept this memory type.
  static bool IsAllocatableType(EFI_MEMORY_TYPE type) {
    const std::uint32_t value = type;
    if (value >= kOemTypeFirst) return true;  // OEM and OS-loader ranges
    // Free memory cannot be allocated as free memory; persistent memory and
    // unaccepted memory are not handed out by the allocator either.
    return value < EfiMaxMemoryType && type != EfiConventionalMemory && type != EfiPersistentMemory &&
           type != EfiUnacceptedMemoryType;
  }

 private:
  friend struct MemoryServices;
  static constexpr std::uint32_t kOemTypeFirst = 0x70000000;  // OEM memory types start here
  // Image names as the records hold them: one copy of each name, so that
  // recording an owner costs no string.
  using Name = const std::string*;
  Name Intern(const std::string& name);
  // The same for a string that lives unchanged as long as the platform (the
  // image registry's names, which the services are given): found by its
  // address alone.
  Name InternStable(const std::string& name) {
    NameCacheEntry& cached =
        stable_names_[(reinterpret_cast<std::uintptr_t>(&name) / alignof(std::string)) % kNameCacheSize];
    if (cached.source != &name) cached = {&name, Intern(name)};
    return cached.name;
  }

  static constexpr std::uint64_t kFourGiB = 0x100000000;
  // One past the highest address of the x86-64 user address space.
  static constexpr std::uint64_t kUserSpaceEnd = 0x0000800000000000;
  // No chunk, slot or list entry.
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
  // Host memory from the C library, taken and freed as raw bytes.
  struct FreeWithCFree {
    void operator()(void* pointer) const { std::free(pointer); }
  };
  static constexpr std::size_t kBitsPerWord = 64;

  struct PageBlock {
    std::uint64_t pages;
    EFI_MEMORY_TYPE type;
    Name owner;
    bool pool_chunk;  // pages the pool allocator carves buffers from
    Name requester = nullptr;
    std::uint32_t chunk = kNone;  // the pool chunk's number, for pool pages
  };
  // One place for a pool buffer in a chunk: never handed out yet, holding a
  // live buffer, or freed (waiting in the quarantine or free again).
  enum class SlotState : std::uint8_t { kUnused, kLive, kFreed };
  // An entry of the quarantine: a pool slot by chunk and slot number, or a
  // freed page range (chunk kPageRange) by its number in quarantined_pages_.
  static constexpr std::uint32_t kPageRange = kNone - 1;
  struct QuarantineRef {
    std::uint32_t chunk = kNone;
    std::uint32_t slot = kNone;
  };
  struct PoolSlot {
    Name owner = nullptr;  // live: who owns it; freed: who freed it
    Name requester = nullptr;
    std::uint32_t size = 0;  // bytes asked for (a buffer fits in one RAM range, each below 4 GiB)
    SlotState state = SlotState::kUnused;
    // Free: next.slot is the chunk's next free slot. Quarantined: the entry
    // that came in kReleasePrefetchAhead frees after this one (the
    // quarantine is linked through the records of what it holds, so a free
    // touches no memory of its own).
    QuarantineRef next;
  };
  static_assert(kMaxRamTop < (std::uint64_t{1} << 32) && kMaxRamAbove4GiB < (std::uint64_t{1} << 32),
                "a pool buffer's size is kept in 32 bits");
  // Pool pages of one memory type. A small buffer's chunk is a slab of
  // kPoolChunkPages pages cut into equal slots of its size class; a large
  // buffer has pages of its own (one slot). The records live in host memory,
  // by number, so that no call allocates once the arrays have grown.
  struct PoolChunk {
    std::uint64_t start = 0;
    std::uint64_t pages = 0;
    std::uint64_t slot_bytes = 0;  // a slot's span: buffer, guard and rounding
    // ceil(2^32 / slot_bytes): a slab's slot from its offset by one multiply.
    std::uint64_t slot_reciprocal = 0;
    EFI_MEMORY_TYPE type = EfiReservedMemoryType;
    std::uint32_t size_class = kNone;  // kNone: a large buffer's own pages
    std::uint32_t slot_count = 0;
    std::uint32_t carved = 0;  // slots handed out at least once, from the first
    std::uint32_t live = 0;    // slots live or quarantined
    std::uint32_t free_head = kNone;
    // The chunk's place in its type and class's list of slabs with a free slot.
    std::uint32_t previous = kNone, next = kNone;
    bool listed = false;
    // One record per slot, room for slot_capacity (at least slot_count);
    // written when a slot is first carved, never read before.
    std::unique_ptr<PoolSlot[], FreeWithCFree> slots;
    std::uint32_t slot_capacity = 0;
    std::vector<std::uint64_t> live_bits;  // one bit per slot: live
  };
  // Per pool memory type: for each size class the first slab with a free slot.
  struct PoolType {
    EFI_MEMORY_TYPE type;
    std::vector<std::uint32_t> with_room;
  };
  struct Freed {
    std::uint64_t size;  // pages of a freed page range
    Name by;
  };
  // Freed pages not yet back in the free ranges.
  struct QuarantinedPages {
    std::uint64_t address = 0;
    std::uint64_t length = 0;  // bytes; 0: released out of turn, or a spare entry
    QuarantineRef next;
  };
  // A live pool buffer, or a freed one, found by address.
  struct SlotRef {
    std::uint32_t chunk = kNone;
    std::uint32_t slot = kNone;
    explicit operator bool() const { return chunk != kNone; }
  };

  // Service bodies shared by the EFIAPI services and the host interface.
  // `service` and `caller` name the fault records; `caller` owns what is
  // allocated.
  // `requester`: the image the allocation is made for, when not the caller.
  EFI_STATUS AllocatePages(const char* service, Name caller, EFI_ALLOCATE_TYPE kind, EFI_MEMORY_TYPE type,
                           UINTN pages, EFI_PHYSICAL_ADDRESS* memory, Name requester = nullptr);
  EFI_STATUS FreePages(const char* service, Name caller, EFI_PHYSICAL_ADDRESS address, UINTN pages);
  EFI_STATUS AllocatePool(const char* service, Name caller, EFI_MEMORY_TYPE type, UINTN size, void** buffer,
                          Name requester = nullptr);
  EFI_STATUS FreePool(const char* service, Name caller, void* buffer);
  EFI_STATUS GetMemoryMap(const char* service, const std::string& caller, UINTN* map_size,
                          EFI_MEMORY_DESCRIPTOR* map, UINTN* map_key, UINTN* descriptor_size,
                          UINT32* descriptor_version);
  void RecordFault(const std::string& caller, const char* service, std::string message);
  // Whether an output parameter may be written; records a fault when not.
  // A driver's own variable (its stack or data: host memory) passes at once.
  bool UsableOutput(const std::string& caller, const char* service, const char* name, const void* pointer,
                    std::size_t size) {
    return IsHostMemory(reinterpret_cast<std::uint64_t>(pointer), size) ||
           CheckedOutput(caller, service, name, pointer, size);
  }
  bool CheckedOutput(const std::string& caller, const char* service, const char* name, const void* pointer,
                     std::size_t size);
  // Whether [address, address + size) starts in host memory outside the
  // simulated RAM above 4 GiB and ends below the end of the user address
  // space: memory a service may always use (UsableBytes gives all of it).
  bool IsHostMemory(std::uint64_t address, std::uint64_t size) const {
    return address >= kFourGiB && address < kUserSpaceEnd && size != 0 && size <= kUserSpaceEnd - address &&
           (address < kRamAbove4GiBBase || address >= high_top_);
  }
  // Counts one allocation request; true when it is to fail by injection.
  bool InjectedFailure(EFI_MEMORY_TYPE type, bool pool, const std::string& caller) {
    ++allocation_count_;
    return (observer_ || !fail_at_.empty() || !fail_types_.empty()) && ObservedOrInjected(type, pool, caller);
  }
  bool ObservedOrInjected(EFI_MEMORY_TYPE type, bool pool, const std::string& caller);
  // Whether no range of RAM could hold this many pages.
  bool MorePagesThanRam(std::uint64_t pages) const {
    return pages > (std::max(ram_top_, high_top_) >> EFI_PAGE_SHIFT);
  }
  // Takes free pages; false when there is no room.
  bool TakePages(EFI_ALLOCATE_TYPE kind, std::uint64_t pages, std::uint64_t* address);
  void ReturnPages(std::uint64_t address, std::uint64_t pages);

  // --- Pool (pool.cpp) ---
  void* CarvePool(EFI_MEMORY_TYPE type, std::uint64_t size, Name owner, Name requester);
  PoolType& PoolTypeOf(EFI_MEMORY_TYPE type) {
    return last_pool_type_ < pool_types_.size() && pool_types_[last_pool_type_].type == type
               ? pool_types_[last_pool_type_]
               : FindPoolType(type);
  }
  PoolType& FindPoolType(EFI_MEMORY_TYPE type);
  // New pool pages for a slab of `size_class` (or for one large buffer of
  // `span` bytes); kNone when there is no room.
  std::uint32_t NewPoolChunk(EFI_MEMORY_TYPE type, std::uint32_t size_class, std::uint64_t span);
  void ListWithRoom(std::uint32_t chunk);
  void UnlistWithRoom(std::uint32_t chunk);
  // A quarantined slot becomes free again; an empty chunk goes back to free pages.
  void ReleasePoolSlot(std::uint32_t chunk, std::uint32_t slot);
  void ReturnPoolChunk(std::uint32_t chunk);
  // The pool chunk whose pages hold `address`; kNone for none.
  std::uint32_t PoolChunkAt(std::uint64_t address) const;
  // A page's place in page_chunks_; kNoPage outside RAM.
  static constexpr std::size_t kNoPage = ~std::size_t{0};
  std::size_t PageIndex(std::uint64_t address) const;
  void SetPageChunks(const PoolChunk& chunk, std::uint32_t value);
  // Makes the page tables above when the first pool chunk or page
  // allocation needs them.
  void MakePageTables();
  // Notes pages as handed out; MarkFreed those that never were before.
  void MarkUsedPages(std::uint64_t address, std::uint64_t length, bool mark_new_freed);
  // The pages a slab's slot lies in, marked when the slot is first carved.
  void MarkSlotPages(const PoolChunk& chunk, std::uint32_t slot);
  // The slot of `chunk` starting exactly at `address` and handed out at least
  // once, whatever its state.
  SlotRef SlotStartingAt(std::uint32_t chunk, std::uint64_t address) const;
  // The live pool buffer starting at `address`.
  SlotRef LiveBufferAt(std::uint64_t address) const;
  // The live pool buffer holding `address` in its first `size` bytes (or, with
  // `with_guard`, anywhere in its slot).
  SlotRef LiveBufferHolding(std::uint64_t address, bool with_guard) const;
  // The freed pool buffer last at `address`, if no buffer has started there
  // since: in live pool pages or in those that went back not long ago.
  SlotRef FreedBufferAt(std::uint64_t address) const;
  const PoolSlot& Slot(SlotRef ref) const { return chunks_[ref.chunk].slots[ref.slot]; }
  // Calls visit(SlotRef) for each live buffer of a chunk, in address order.
  template <typename Visit>
  void ForEachLiveBuffer(std::uint32_t chunk, Visit visit) const {
    const std::vector<std::uint64_t>& live = chunks_[chunk].live_bits;
    for (std::size_t word = 0; word < live.size(); ++word)
      for (std::uint64_t bits = live[word]; bits != 0; bits &= bits - 1)
        visit(SlotRef{chunk, static_cast<std::uint32_t>(word * kBitsPerWord + __builtin_ctzll(bits))});
  }
  std::uint64_t SlotAddress(SlotRef ref) const {
    return chunks_[ref.chunk].start + ref.slot * chunks_[ref.chunk].slot_bytes;
  }

  // --- Quarantine (quarantine.cpp) ---
  // Puts a freed pool slot (its record already marked freed) or freed pages
  // into the quarantine, releasing the oldest entries beyond the limit.
  void QuarantinePoolSlot(std::uint32_t chunk, std::uint32_t slot);
  void QuarantinePages(std::uint64_t address, std::uint64_t length);
  void Quarantine(QuarantineRef entry, std::uint64_t length);
  // The link from an entry to the one that came in kReleasePrefetchAhead
  // after it.
  QuarantineRef& NextInQuarantine(QuarantineRef entry) {
    return entry.chunk == kPageRange ? quarantined_pages_[entry.slot].next : chunks_[entry.chunk].slots[entry.slot].next;
  }
  // Bytes an entry holds back (0 for pages released out of turn).
  std::uint64_t QuarantinedLength(QuarantineRef entry) const {
    return entry.chunk == kPageRange ? quarantined_pages_[entry.slot].length : chunks_[entry.chunk].slot_bytes;
  }
  // Takes the oldest entry off the quarantine and returns its memory to the
  // free lists.
  void ReleaseOldest();
  // Asks the caches for a pool slot the quarantine releases a few frees from
  // now, and for its record.
  void PrefetchQuarantined(QuarantineRef entry) const;
  // Releases the whole quarantine (when an allocation finds no room);
  // false when it was empty.
  bool DrainQuarantine();
  // Releases the quarantined pages that overlap a range (for AllocateAddress,
  // which may ask for memory just freed); false when none do.
  bool ReleaseQuarantinedPages(std::uint64_t address, std::uint64_t length);
  // Which of the simulated ranges holds `address`: its end, or 0 for none.
  std::uint64_t SimulatedRangeEnd(std::uint64_t address) const;
  // Forgets freed page-range records that overlap memory handed out again.
  // (A freed pool buffer's record is its slot's, taken over by the next
  // buffer in that slot, and kept with its chunk for a while after the
  // chunk's pages went back; FreePool looks at live memory before the
  // records, so an older record under memory in use again never names a
  // live buffer.)
  void ForgetFreedPages(std::uint64_t address, std::uint64_t length);
  // Pattern fill and sanitizer poisoning.
  void MarkFresh(std::uint64_t address, std::uint64_t length);
  void MarkFreed(std::uint64_t address, std::uint64_t length);
  struct Range {
    std::uint64_t start, end;
    EFI_MEMORY_TYPE type;
  };
  std::vector<Range> MapRanges() const;

  Platform& platform_;
  std::uint64_t base_ = 0;     // lowest mapped address
  std::uint64_t ram_top_ = 0;  // one past the highest below 4 GiB
  std::uint64_t high_top_ = kRamAbove4GiBBase;  // one past the highest above 4 GiB
  std::map<std::uint64_t, std::uint64_t> free_;          // start -> end of free RAM
  std::map<std::uint64_t, PageBlock> pages_;             // start -> live page allocation
  std::map<std::uint64_t, Freed> freed_pages_;           // start -> freed page range
  // Pool chunks by number; numbers of chunks no longer in use are reused.
  std::vector<PoolChunk> chunks_;
  std::vector<std::uint32_t> spare_chunks_;
  std::vector<PoolType> pool_types_;
  std::size_t last_pool_type_ = 0;
  // The pool chunk of each page of RAM (number + 1; 0 for none), made when
  // the first chunk is.
  std::unique_ptr<std::uint32_t[], FreeWithCFree> page_chunks_;
  // One bit per page of RAM: handed out at least once. Free memory that was
  // holds the freed pattern and is poisoned already (every free marks it);
  // only memory never handed out needs marking when pool pages take it.
  std::unique_ptr<std::uint64_t[], FreeWithCFree> used_pages_;
  // Chunks whose pages went back, newest last, kept (up to
  // kFreedPoolHistoryBytes of them) so that a late second free of one of
  // their buffers is still named a double free.
  FifoRing<std::uint32_t> retired_chunks_;
  std::uint64_t retired_bytes_ = 0;
  Name pool_name_ = nullptr;
  std::unordered_set<std::string> names_;  // what Name points to
  // Recently interned names by the address of the string they came from
  // (checked by content): the services pass the image registry's strings.
  struct NameCacheEntry {
    const std::string* source = nullptr;
    Name name = nullptr;
  };
  static constexpr std::size_t kNameCacheSize = 16;
  NameCacheEntry name_cache_[kNameCacheSize];
  NameCacheEntry stable_names_[kNameCacheSize];
  // The quarantine, entries numbered as they come in: each entry links to
  // the one kReleasePrefetchAhead after it (through its slot record, or its
  // entry of quarantined_pages_), so that letting the oldest go finds the
  // entry that will be let go that many frees later, whose memory is then
  // asked for, without waiting on records further along. The oldest and
  // the newest kReleasePrefetchAhead entries are kept by number modulo
  // kReleasePrefetchAhead.
  static constexpr std::uint64_t kReleasePrefetchAhead = 8;
  std::uint64_t quarantine_entered_ = 0, quarantine_left_ = 0;  // entries put in and let go so far
  QuarantineRef quarantine_oldest_[kReleasePrefetchAhead];
  QuarantineRef quarantine_newest_[kReleasePrefetchAhead];
  std::vector<QuarantinedPages> quarantined_pages_;
  std::vector<std::uint32_t> spare_page_entries_;
  std::uint64_t quarantine_bytes_ = 0;
  std::uint64_t quarantine_limit_ = kQuarantineBytes;
  UINTN map_key_ = 1;
  std::uint64_t allocation_count_ = 0;
  std::set<std::uint64_t> fail_at_;                      // allocation counts that fail
  std::set<std::uint32_t> fail_types_;
  AllocationObserver observer_;
};

}  // namespace dxesim

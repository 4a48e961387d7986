// The quarantine: freed memory held back from reuse, the oldest released
// first once more than the limit (kQuarantineBytes unless set otherwise)
// waits, so that a second free of a block handed out again since is still
// recognised as one (as address sanitizers do).
//
// Its entries are a list linked through the records of what they hold: a
// freed pool buffer's slot record, or an entry of a small array for a freed
// page range. Putting freed memory in and letting the oldest go are a few
// steps on records the free and the release touch anyway; the quarantine
// has no memory of its own to grow or to miss in the caches.
#include "dxesim/memory.h"
#include "memory_marks.h"

namespace dxesim {

using memory_marks::PrefetchForWrite;

void PhysicalMemory::QuarantinePoolSlot(std::uint32_t chunk, std::uint32_t slot) {
  Quarantine({chunk, slot}, chunks_[chunk].slot_bytes);
}

void PhysicalMemory::QuarantinePages(std::uint64_t address, std::uint64_t length) {
  std::uint32_t number = 0;
  if (!spare_page_entries_.empty()) {
    number = spare_page_entries_.back();
    spare_page_entries_.pop_back();
  } else {
    number = static_cast<std::uint32_t>(quarantined_pages_.size());
    quarantined_pages_.emplace_back();
  }
  quarantined_pages_[number] = {address, length, {}};
  Quarantine({kPageRange, number}, length);
}

void PhysicalMemory::Quarantine(QuarantineRef entry, std::uint64_t length) {
  NextInQuarantine(entry) = {};
  if (quarantine_newest_.empty())
    quarantine_oldest_ = entry;
  else
    NextInQuarantine(quarantine_newest_) = entry;
  quarantine_newest_ = entry;
  if (++quarantine_entries_ == kReleasePrefetchAhead + 1) quarantine_soon_ = entry;
  quarantine_bytes_ += length;
  while (quarantine_bytes_ > quarantine_limit_) ReleaseOldest();
}

void PhysicalMemory::ReleaseOldest() {
  const QuarantineRef oldest = quarantine_oldest_;
  quarantine_oldest_ = NextInQuarantine(oldest);
  if (quarantine_oldest_.empty()) quarantine_newest_ = {};
  --quarantine_entries_;
  if (!quarantine_soon_.empty()) {
    quarantine_soon_ = NextInQuarantine(quarantine_soon_);
    PrefetchSoonReleased();
  }
  if (oldest.chunk != kPageRange) {
    quarantine_bytes_ -= chunks_[oldest.chunk].slot_bytes;
    ReleasePoolSlot(oldest.chunk, oldest.slot);
    return;
  }
  QuarantinedPages& pages = quarantined_pages_[oldest.slot];
  if (pages.length != 0) {  // else released out of turn already
    quarantine_bytes_ -= pages.length;
    ReturnPages(pages.address, pages.length >> EFI_PAGE_SHIFT);
    pages.length = 0;
  }
  spare_page_entries_.push_back(oldest.slot);
}

void PhysicalMemory::PrefetchSoonReleased() const {
  // A released pool slot is the next one its class hands out, so the
  // quarantine's oldest entries are the memory the next allocations write:
  // last used a quarantine's worth of frees ago, far out of the caches.
  // Asking for them (and for the record the next release reads) a few frees
  // ahead hides the wait.
  const QuarantineRef soon = quarantine_soon_;
  if (soon.empty() || soon.chunk == kPageRange) return;
  const PoolChunk& chunk = chunks_[soon.chunk];
  PrefetchForWrite(chunk.start + soon.slot * chunk.slot_bytes, chunk.slot_bytes);
  __builtin_prefetch(&chunk.slots[soon.slot], 1);
}

void PhysicalMemory::SetQuarantineLimit(std::uint64_t bytes) {
  quarantine_limit_ = bytes;
  while (quarantine_bytes_ > quarantine_limit_) ReleaseOldest();
}

bool PhysicalMemory::ReleaseQuarantinedPages(std::uint64_t address, std::uint64_t length) {
  // Only page ranges can overlap a page range; their entries stay in the
  // list, holding nothing, until their turn comes.
  bool released = false;
  for (QuarantinedPages& pages : quarantined_pages_) {
    if (pages.length != 0 && pages.address < address + length && address < pages.address + pages.length) {
      quarantine_bytes_ -= pages.length;
      ReturnPages(pages.address, pages.length >> EFI_PAGE_SHIFT);
      pages.length = 0;
      released = true;
    }
  }
  return released;
}

bool PhysicalMemory::DrainQuarantine() {
  if (quarantine_bytes_ == 0) return false;
  while (!quarantine_oldest_.empty()) ReleaseOldest();
  return true;
}

}  // namespace dxesim

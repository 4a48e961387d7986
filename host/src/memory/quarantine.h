// The steps of the quarantine that every pool free takes, inline where the
// pool frees (pool.cpp) and where the rest of the quarantine lives
// (quarantine.cpp).
#pragma once

#include "dxesim/memory.h"
#include "memory_marks.h"

namespace dxesim {

inline void PhysicalMemory::QuarantinePoolSlot(std::uint32_t chunk, std::uint32_t slot) {
  Quarantine({chunk, slot}, chunks_[chunk].slot_bytes);
}

inline void PhysicalMemory::Quarantine(QuarantineRef entry, std::uint64_t length) {
  const std::uint64_t number = quarantine_entered_++;
  NextInQuarantine(entry) = {};
  QuarantineRef& newest = quarantine_newest_[number % kReleasePrefetchAhead];
  if (number >= quarantine_left_ + kReleasePrefetchAhead)
    NextInQuarantine(newest) = entry;  // entry number - kReleasePrefetchAhead, still in
  else
    quarantine_oldest_[number % kReleasePrefetchAhead] = entry;
  newest = entry;
  quarantine_bytes_ += length;
  while (quarantine_bytes_ > quarantine_limit_) ReleaseOldest();
}

inline void PhysicalMemory::ReleaseOldest() {
  const std::uint64_t number = quarantine_left_++;
  QuarantineRef& place = quarantine_oldest_[number % kReleasePrefetchAhead];
  const QuarantineRef oldest = place;
  if (number + kReleasePrefetchAhead < quarantine_entered_) {
    place = NextInQuarantine(oldest);
    PrefetchQuarantined(place);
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

inline void PhysicalMemory::PrefetchQuarantined(QuarantineRef entry) const {
  // A released pool slot is the next one its class hands out, so the
  // quarantine's oldest entries are the memory the next allocations write:
  // last used a quarantine's worth of frees ago, far out of the caches.
  // Asking for them (and for the record whose link the release reads) a few
  // frees ahead hides the wait.
  if (entry.chunk == kPageRange) return;
  const PoolChunk& chunk = chunks_[entry.chunk];
  memory_marks::PrefetchForWrite(chunk.start + entry.slot * chunk.slot_bytes, chunk.slot_bytes);
  __builtin_prefetch(&chunk.slots[entry.slot], 1);
}

}  // namespace dxesim

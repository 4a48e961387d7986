// The quarantine: freed memory held back from reuse, the oldest released
// first once more than the limit (kQuarantineBytes unless set otherwise)
// waits, so that a second free of a block handed out again since is still
// recognised as one (as address sanitizers do).
//
// Its entries are linked through the records of what they hold (a freed
// pool buffer's slot record, or an entry of a small array for a freed page
// range), each to the one that came in a few frees after it: putting freed
// memory in and letting the oldest go are a few steps on records the free
// and the release touch anyway, and a pool free touches no memory of the
// quarantine's own (freed page ranges have their small array).
#include "quarantine.h"

namespace dxesim {

void PhysicalMemory::QuarantinePages(std::uint64_t address, std::uint64_t length) {
  // Entries at the front that AllocateAddress released out of turn hold
  // nothing: they go now, so that their records are taken again and a run
  // of frees and AllocateAddress calls does not pile them up.
  while (quarantine_left_ < quarantine_entered_ &&
         QuarantinedLength(quarantine_oldest_[quarantine_left_ % kReleasePrefetchAhead]) == 0)
    ReleaseOldest();
  const std::uint32_t number = memory_marks::TakeRecordNumber(spare_page_entries_, quarantined_pages_);
  quarantined_pages_[number] = {address, length, {}};
  Quarantine({kPageRange, number}, length);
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
  while (quarantine_left_ < quarantine_entered_) ReleaseOldest();
  return true;
}

}  // namespace dxesim

// The SDT protocol's live handles: every handle given out and not yet
// closed. A handle is looked up here before anything behind it is read, so a
// stale, foreign or forged pointer is refused without being dereferenced.
// Adding, finding and removing take constant time on average, however many
// handles a caller holds open. The set is an open-addressing hash set of
// handle addresses in boot-services pool, probed linearly and kept at most
// half full; the lookups every protocol call makes are inline.
#pragma once

#include "uefi/base.h"

namespace acpi_manager {

struct SdtHandleSet {
  const VOID** Slots;
  UINTN Capacity;  // slots, a power of two
  UINTN Live;      // handles held
};

extern SdtHandleSet LiveSdtHandles;

// Fibonacci hashing: the golden ratio in 64 bits spreads aligned addresses.
constexpr UINT64 kSdtHandleHashMultiplier = 0x9E3779B97F4A7C15ull;
constexpr UINT32 kSdtHandleHashShift = 32;

inline UINTN SdtHandleHomeSlot(const VOID* Handle, UINTN Capacity) {
  return static_cast<UINTN>((reinterpret_cast<UINT64>(Handle) * kSdtHandleHashMultiplier) >> kSdtHandleHashShift) &
         (Capacity - 1);
}

// The slot holding Handle, or the free slot that ends its probe path.
inline UINTN ProbeSdtHandleSlot(const SdtHandleSet& Set, const VOID* Handle, bool* Held) {
  const UINTN mask = Set.Capacity - 1;
  UINTN slot = SdtHandleHomeSlot(Handle, Set.Capacity);
  // At most half the slots are taken: a free one is always met.
  while (Set.Slots[slot] != nullptr && Set.Slots[slot] != Handle) slot = (slot + 1) & mask;
  *Held = Set.Slots[slot] == Handle;
  return slot;
}

// EFI_SUCCESS, or EFI_OUT_OF_RESOURCES when the registry cannot grow (the
// handle is then not registered).
EFI_STATUS RegisterSdtHandle(const VOID* Handle);

// Where a live handle is held, found once for a check and the removal that
// follows it (nothing else may change the registry in between):
// kNoSdtHandleSlot when Handle is not live.
constexpr UINTN kNoSdtHandleSlot = ~static_cast<UINTN>(0);
inline UINTN FindSdtHandleSlot(const VOID* Handle) {
  if (Handle == nullptr || LiveSdtHandles.Slots == nullptr) return kNoSdtHandleSlot;
  bool held = false;
  const UINTN slot = ProbeSdtHandleSlot(LiveSdtHandles, Handle, &held);
  return held ? slot : kNoSdtHandleSlot;
}

inline bool IsLiveSdtHandle(const VOID* Handle) { return FindSdtHandleSlot(Handle) != kNoSdtHandleSlot; }

// Forgets the live handle held at Slot (from FindSdtHandleSlot).
VOID ForgetSdtHandleAt(UINTN Slot);

}  // namespace acpi_manager

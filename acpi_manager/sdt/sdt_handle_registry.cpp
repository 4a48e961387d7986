// An open-addressing hash set of handle addresses in boot-services pool,
// probed linearly and kept at most half full. A removal shifts the entries
// after it back into the gap, so no removed-entry markers pile up and the
// set is only ever rebuilt to grow.
#include "sdt/sdt_handle_registry.h"

#include "support/pool.h"

namespace acpi_manager {
namespace {

constexpr UINTN kFirstSlots = 64;  // a power of two, as every later size
// Fibonacci hashing: the golden ratio in 64 bits spreads aligned addresses.
constexpr UINT64 kHashMultiplier = 0x9E3779B97F4A7C15ull;
constexpr UINT32 kHashShift = 32;

struct HandleSet {
  const VOID** Slots;
  UINTN Capacity;  // slots
  UINTN Live;      // handles held
};

HandleSet LiveHandles;

UINTN HomeSlot(const VOID* Handle, UINTN Capacity) {
  return static_cast<UINTN>((reinterpret_cast<UINT64>(Handle) * kHashMultiplier) >> kHashShift) & (Capacity - 1);
}

// The slot holding Handle, or the free slot that ends its probe path.
UINTN ProbeSlot(const HandleSet& Set, const VOID* Handle, bool* Held) {
  UINTN mask = Set.Capacity - 1;
  UINTN slot = HomeSlot(Handle, Set.Capacity);
  // At most half the slots are taken: a free one is always met.
  while (Set.Slots[slot] != nullptr && Set.Slots[slot] != Handle) slot = (slot + 1) & mask;
  *Held = Set.Slots[slot] == Handle;
  return slot;
}

EFI_STATUS Grow() {
  UINTN capacity = LiveHandles.Slots == nullptr ? kFirstSlots : LiveHandles.Capacity * 2;
  auto* slots = static_cast<const VOID**>(support::AllocateZeroBootPool(capacity * sizeof(VOID*)));
  if (slots == nullptr) return EFI_OUT_OF_RESOURCES;
  HandleSet grown{slots, capacity, LiveHandles.Live};
  for (UINTN i = 0; i < LiveHandles.Capacity; ++i) {
    if (LiveHandles.Slots[i] == nullptr) continue;
    bool held = false;
    grown.Slots[ProbeSlot(grown, LiveHandles.Slots[i], &held)] = LiveHandles.Slots[i];
  }
  support::FreeBootPool(static_cast<VOID*>(LiveHandles.Slots));
  LiveHandles = grown;
  return EFI_SUCCESS;
}

// True when Slot lies on the cyclic stretch (From, To].
bool CyclicallyWithin(UINTN Slot, UINTN From, UINTN To) {
  return From <= To ? (From < Slot && Slot <= To) : (From < Slot || Slot <= To);
}

}  // namespace

EFI_STATUS RegisterSdtHandle(const VOID* Handle) {
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  if ((LiveHandles.Live + 1) * 2 > LiveHandles.Capacity && Grow() != EFI_SUCCESS) return EFI_OUT_OF_RESOURCES;
  bool held = false;
  UINTN slot = ProbeSlot(LiveHandles, Handle, &held);
  if (held) return EFI_SUCCESS;
  LiveHandles.Slots[slot] = Handle;
  ++LiveHandles.Live;
  return EFI_SUCCESS;
}

bool IsLiveSdtHandle(const VOID* Handle) {
  if (Handle == nullptr || LiveHandles.Slots == nullptr) return false;
  bool held = false;
  ProbeSlot(LiveHandles, Handle, &held);
  return held;
}

VOID ForgetSdtHandle(const VOID* Handle) {
  if (Handle == nullptr || LiveHandles.Slots == nullptr) return;
  bool held = false;
  UINTN gap = ProbeSlot(LiveHandles, Handle, &held);
  if (!held) return;
  UINTN mask = LiveHandles.Capacity - 1;
  for (UINTN next = (gap + 1) & mask; LiveHandles.Slots[next] != nullptr; next = (next + 1) & mask) {
    // An entry whose home lies after the gap (up to where it sits) stays.
    if (CyclicallyWithin(HomeSlot(LiveHandles.Slots[next], LiveHandles.Capacity), gap, next)) continue;
    LiveHandles.Slots[gap] = LiveHandles.Slots[next];
    gap = next;
  }
  LiveHandles.Slots[gap] = nullptr;
  --LiveHandles.Live;
}

}  // namespace acpi_manager

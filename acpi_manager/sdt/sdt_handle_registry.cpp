// The live-handle set's changes. A removal shifts the entries after it back
// into the gap, so no removed-entry markers pile up and the set is only ever
// rebuilt to grow.
#include "sdt/sdt_handle_registry.h"

#include "support/pool.h"

namespace acpi_manager {

SdtHandleSet LiveSdtHandles;

namespace {

constexpr UINTN kFirstSlots = 64;  // a power of two, as every later size

EFI_STATUS Grow() {
  UINTN capacity = LiveSdtHandles.Slots == nullptr ? kFirstSlots : LiveSdtHandles.Capacity * 2;
  auto* slots = static_cast<const VOID**>(support::AllocateZeroBootPool(capacity * sizeof(VOID*)));
  if (slots == nullptr) return EFI_OUT_OF_RESOURCES;
  SdtHandleSet grown{slots, capacity, LiveSdtHandles.Live};
  for (UINTN i = 0; i < LiveSdtHandles.Capacity; ++i) {
    if (LiveSdtHandles.Slots[i] == nullptr) continue;
    bool held = false;
    grown.Slots[ProbeSdtHandleSlot(grown, LiveSdtHandles.Slots[i], &held)] = LiveSdtHandles.Slots[i];
  }
  support::FreeBootPool(static_cast<VOID*>(LiveSdtHandles.Slots));
  LiveSdtHandles = grown;
  return EFI_SUCCESS;
}

// True when Slot lies on the cyclic stretch (From, To].
bool CyclicallyWithin(UINTN Slot, UINTN From, UINTN To) {
  return From <= To ? (From < Slot && Slot <= To) : (From < Slot || Slot <= To);
}

}  // namespace

EFI_STATUS RegisterSdtHandle(const VOID* Handle) {
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  if ((LiveSdtHandles.Live + 1) * 2 > LiveSdtHandles.Capacity && Grow() != EFI_SUCCESS) return EFI_OUT_OF_RESOURCES;
  bool held = false;
  UINTN slot = ProbeSdtHandleSlot(LiveSdtHandles, Handle, &held);
  if (held) return EFI_SUCCESS;
  LiveSdtHandles.Slots[slot] = Handle;
  ++LiveSdtHandles.Live;
  return EFI_SUCCESS;
}

VOID ForgetSdtHandleAt(UINTN Slot) {
  UINTN gap = Slot;
  UINTN mask = LiveSdtHandles.Capacity - 1;
  for (UINTN next = (gap + 1) & mask; LiveSdtHandles.Slots[next] != nullptr; next = (next + 1) & mask) {
    // An entry whose home lies after the gap (up to where it sits) stays.
    if (CyclicallyWithin(SdtHandleHomeSlot(LiveSdtHandles.Slots[next], LiveSdtHandles.Capacity), gap, next)) continue;
    LiveSdtHandles.Slots[gap] = LiveSdtHandles.Slots[next];
    gap = next;
  }
  LiveSdtHandles.Slots[gap] = nullptr;
  --LiveSdtHandles.Live;
}

}  // namespace acpi_manager

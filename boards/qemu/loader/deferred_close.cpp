#include "deferred_close.h"

#include "support/driver_support.h"

namespace qemu_loader {

namespace {

constexpr UINTN kMaxDeferred = 32;

using CloseEventFunction = EFI_STATUS(EFIAPI*)(EFI_EVENT Event);

CloseEventFunction gCloseEvent;
EFI_EVENT gDeferred[kMaxDeferred];
UINTN gDeferredCount;

// More events than the list holds are closed at once (the stall this works
// around then may happen, but nothing is lost).
EFI_STATUS EFIAPI NoteClose(EFI_EVENT Event) {
  if (Event == nullptr) return EFI_INVALID_PARAMETER;
  if (gDeferredCount == kMaxDeferred) return gCloseEvent(Event);
  gDeferred[gDeferredCount++] = Event;
  return EFI_SUCCESS;
}

void SetCloseEvent(EFI_BOOT_SERVICES* Services, CloseEventFunction Function) {
  Services->CloseEvent = Function;
  Services->Hdr.CRC32 = 0;
  UINT32 crc = 0;
  if (!EFI_ERROR(Services->CalculateCrc32(Services, Services->Hdr.HeaderSize, &crc))) Services->Hdr.CRC32 = crc;
}

}  // namespace

void BeginDeferredClose() {
  EFI_BOOT_SERVICES* bs = support::gDriver.BootServices;
  gCloseEvent = bs->CloseEvent;
  gDeferredCount = 0;
  SetCloseEvent(bs, NoteClose);
}

void EndDeferredClose() {
  SetCloseEvent(support::gDriver.BootServices, gCloseEvent);
  for (UINTN i = 0; i < gDeferredCount; ++i) gCloseEvent(gDeferred[i]);
  gDeferredCount = 0;
}

}  // namespace qemu_loader

#include "support/driver_support.h"
#include "support/events.h"
#include "uefi/event_groups.h"

namespace support {
namespace {

// Stands in for a missing notify function: a notify-signal event must have one.
VOID EFIAPI EmptyNotify(EFI_EVENT, VOID*) {}

}  // namespace

EFI_STATUS CreateReadyToBootEvent(EFI_EVENT_NOTIFY NotifyFunction, VOID* Context, EFI_EVENT* Event) {
  return gDriver.BootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK,
                                             NotifyFunction != nullptr ? NotifyFunction : EmptyNotify, Context,
                                             &EFI_EVENT_GROUP_READY_TO_BOOT, Event);
}

}  // namespace support

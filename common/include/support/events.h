// Events the drivers create for the ready-to-boot group and for protocol
// installations. Both notify at TPL_CALLBACK.
#pragma once

#include "uefi/system_table.h"

namespace support {

// A notify-signal event in the ready-to-boot group. A null NotifyFunction
// gets an empty one, so the event is still a valid group member.
EFI_STATUS CreateReadyToBootEvent(EFI_EVENT_NOTIFY NotifyFunction, VOID* Context, EFI_EVENT* Event);

// A notify-signal event (no context) registered for installations of
// ProtocolGuid. The event is not signalled here: an instance installed
// before the call is noticed only when the caller signals the event.
EFI_STATUS RegisterProtocolCallback(const EFI_GUID* ProtocolGuid, EFI_EVENT_NOTIFY NotifyFunction, EFI_EVENT* Event,
                                    VOID** Registration);

}  // namespace support

#include "support/driver_support.h"
#include "support/events.h"

namespace support {

EFI_STATUS RegisterProtocolCallback(const EFI_GUID* ProtocolGuid, EFI_EVENT_NOTIFY NotifyFunction, EFI_EVENT* Event,
                                    VOID** Registration) {
  EFI_STATUS status = gDriver.BootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NotifyFunction, nullptr, Event);
  if (EFI_ERROR(status)) return status;
  return gDriver.BootServices->RegisterProtocolNotify(ProtocolGuid, *Event, Registration);
}

}  // namespace support

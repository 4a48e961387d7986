// A test-only driver image whose start fails after it has registered a
// ready-to-boot notification, a protocol notification, a protocol interface
// and a configuration-table entry, all pointing into the image: on real
// firmware each is left pointing into an unloaded image.
#include "failing_probe.h"

#include "support/driver_support.h"
#include "uefi/event_groups.h"

namespace {

using support::gDriver;

UINT32 gCalls = 0;
FAILING_PROBE_PROTOCOL gProbe = {&gCalls};

VOID EFIAPI LeftBehind(EFI_EVENT /*Event*/, VOID* /*Context*/) { ++gCalls; }

}  // namespace

DXE_DRIVER_ENTRY(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  support::CommonDriverStart(ImageHandle, SystemTable);
  EFI_BOOT_SERVICES* bs = gDriver.BootServices;
  EFI_EVENT readyToBoot = nullptr;
  bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, LeftBehind, nullptr, &EFI_EVENT_GROUP_READY_TO_BOOT,
                    &readyToBoot);
  EFI_EVENT protocolEvent = nullptr;
  VOID* registration = nullptr;
  bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, LeftBehind, nullptr, &protocolEvent);
  bs->RegisterProtocolNotify(&FAILING_PROBE_WATCHED_GUID, protocolEvent, &registration);
  EFI_HANDLE handle = nullptr;
  bs->InstallProtocolInterface(&handle, &FAILING_PROBE_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &gProbe);
  bs->InstallConfigurationTable(&FAILING_PROBE_TABLE_GUID, &gProbe);
  return EFI_DEVICE_ERROR;
}

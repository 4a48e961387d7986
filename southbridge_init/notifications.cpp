// The notifications through which the driver acts later in boot.
#include "southbridge.h"
#include "support/driver_support.h"
#include "support/events.h"
#include "uefi/event_groups.h"
#include "uefi/protocols/controller_policy_trigger.h"
#include "uefi/protocols/pci_device_flag.h"
#include "uefi/protocols/pci_io.h"
#include "uefi/protocols/setup_fixup_trigger.h"

namespace southbridge {
namespace {

// A protocol installation to watch, its registration key's home and whether
// a failed registration is reported.
struct PROTOCOL_NOTIFICATION {
  const EFI_GUID* Protocol;
  EFI_EVENT_NOTIFY Notify;
  // Points into gSouthbridge, so the key outlives the registering function.
  VOID** Registration;
  bool Reported;
};

// An event group (or the exit-boot-services event type) to join.
struct GROUP_NOTIFICATION {
  const EFI_GUID* Group;  // null: CreateEvent of Type
  UINT32 Type;
  EFI_TPL Tpl;
  EFI_EVENT_NOTIFY Notify;
  bool Reported;
};

}  // namespace

// A protocol notification fires only for installations made after it is registered. If the ACPI
// table protocol is already present, the event is therefore signalled by hand; the located
// interface itself is not used.
VOID RegisterAcpiTableNotification() {
  support::RegisterProtocolCallback(&EFI_ACPI_TABLE_PROTOCOL_GUID, AcpiTableProtocolNotify,
                                    &gSouthbridge.AcpiTableEvent, &gSouthbridge.AcpiTableRegistration);
  VOID* interface = nullptr;
  EFI_BOOT_SERVICES* bs = support::gDriver.BootServices;
  if (gSouthbridge.AcpiTableEvent != nullptr &&
      !EFI_ERROR(bs->LocateProtocol(&EFI_ACPI_TABLE_PROTOCOL_GUID, nullptr, &interface)))
    bs->SignalEvent(gSouthbridge.AcpiTableEvent);
}

VOID RegisterBootPhaseNotifications() {
  const PROTOCOL_NOTIFICATION protocols[] = {
      {&EFI_PCI_IO_PROTOCOL_GUID, PciIoArrivalNotify, &gSouthbridge.PciIoRegistration, true},
      {&PCI_DEVICE_FLAG_PROTOCOL_GUID, DeviceFlagNotify, &gSouthbridge.DeviceFlagRegistration, true},
      {&SETUP_FIXUP_TRIGGER_PROTOCOL_GUID, SetupFixupNotify, &gSouthbridge.SetupFixupRegistration, true},
  };
  for (const PROTOCOL_NOTIFICATION& n : protocols) {
    // The event handle is not kept here; a handler gets it again as its Event argument.
    EFI_EVENT event = nullptr;
    EFI_STATUS status = support::RegisterProtocolCallback(n.Protocol, n.Notify, &event, n.Registration);
    if (n.Reported) ReportIfFailed(status);
  }
  // The controller-policy notification also runs at once.
  EFI_EVENT policy_event = nullptr;
  support::RegisterProtocolCallback(&CONTROLLER_POLICY_TRIGGER_PROTOCOL_GUID, ControllerPolicyNotify, &policy_event,
                                    &gSouthbridge.ControllerPolicyRegistration);
  // A null event means that registration gave nothing to signal. Unlike the ACPI table case, the
  // protocol's presence is not checked first, so the handler may run before it is installed.
  if (policy_event != nullptr) support::gDriver.BootServices->SignalEvent(policy_event);

  // ReadyToBootNotify joins at TPL_NOTIFY, so it is dispatched ahead of the group's TPL_CALLBACK
  // handlers. The last two handlers both publish the NHLT address, one for each way boot can end.
  const GROUP_NOTIFICATION groups[] = {
      {&EFI_END_OF_DXE_EVENT_GROUP_GUID, EVT_NOTIFY_SIGNAL, TPL_CALLBACK, EndOfDxeNotify, true},
      {&EFI_EVENT_GROUP_READY_TO_BOOT, EVT_NOTIFY_SIGNAL, TPL_NOTIFY, ReadyToBootNotify, true},
      {nullptr, EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, ExitBootServicesNotify, false},
      {&EFI_EVENT_LEGACY_BOOT_GUID, EVT_NOTIFY_SIGNAL, TPL_CALLBACK, LegacyBootNotify, false},
  };
  EFI_BOOT_SERVICES* bs = support::gDriver.BootServices;
  for (const GROUP_NOTIFICATION& g : groups) {
    EFI_EVENT event = nullptr;
    // Exit boot services is selected by the event type itself, so plain CreateEvent is enough; the
    // other rows need CreateEventEx to name their group.
    EFI_STATUS status = g.Group != nullptr ? bs->CreateEventEx(g.Type, g.Tpl, g.Notify, nullptr, g.Group, &event)
                                           : bs->CreateEvent(g.Type, g.Tpl, g.Notify, nullptr, &event);
    // A failure does not end the loop, so the remaining events are still created; for the two
    // end-of-boot rows it passes silently.
    if (g.Reported) ReportIfFailed(status);
  }
}

}  // namespace southbridge

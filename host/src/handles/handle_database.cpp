/*
 * Keeps the table of handles, the protocol interfaces on them and the registrations for install
 * notifications, and offers it as UEFI boot services. A service call enters through a static
 * EFIAPI function, which builds a ServiceCall, passes the Enter gate and hands a Caller to a
 * HandleDatabase method; host code can use Install, Uninstall and Locate directly. Installing
 * appends to installs_, a history that interfaces refer to by index, then marks the handle fresh
 * for matching registrations and signals their events. Table changes come before the signalling,
 * because notify functions may call back into the same tables.
 */
#include "dxesim/hex_text.h"
#include "dxesim/handles.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "dxesim/events.h"
#include "dxesim/guid_text.h"
#include "dxesim/images.h"
#include "dxesim/memory.h"
#include "acpi/rsdp.h"
#include "mps/mp_table.h"
#include "uefi/device_path.h"
#include "uefi/event_groups.h"
#include "uefi/hob.h"
#include "uefi/protocols/acpi_sdt.h"
#include "uefi/protocols/acpi_support.h"
#include "uefi/protocols/acpi_table.h"
#include "uefi/protocols/board_acpi_data.h"
#include "uefi/protocols/cpu_arch.h"
#include "uefi/protocols/edid_active.h"
#include "uefi/protocols/firmware_volume2.h"
#include "uefi/protocols/frame_buffer_check_trigger.h"
#include "uefi/protocols/frame_buffer_clear_query.h"
#include "uefi/protocols/legacy_bios.h"
#include "uefi/protocols/legacy_bios_platform.h"
#include "uefi/protocols/loaded_image.h"
#include "uefi/protocols/nb_data_area.h"
#include "uefi/protocols/pcd.h"
#include "uefi/protocols/pci_io.h"
#include "uefi/protocols/pci_root_bridge_io.h"
#include "uefi/protocols/processor_info.h"
#include "uefi/protocols/setup_option_query.h"
#include "uefi/protocols/status_code.h"
#include "uefi/protocols/variable_lock_request.h"
#include "uefi/protocols/watchdog_timer_arch.h"

namespace dxesim {
namespace {

// Handle and registration values: non-canonical address tags plus a serial
// number, so that a dereference faults at once and a value is never reused.
constexpr std::uint64_t kHandleValueTag = 0xD7D7000000000000ULL;
// Differs from the handle tag, so a registration passed where a handle is expected decodes to
// serial 0 and is not found, and the other way round.
constexpr std::uint64_t kRegistrationValueTag = 0xB7B7000000000000ULL;
constexpr std::uint64_t kValueTagMask = 0xFFFF000000000000ULL;
// The four low bits of a value stay zero, which lets SerialOf reject a value that was offset by a
// few bytes.
constexpr unsigned kValueShift = 4;

// Longest device path compared for InstallMultipleProtocolInterfaces; a path
// without an end node within it is taken as unlike every other.
constexpr std::size_t kMaxDevicePathBytes = 4096;
constexpr std::size_t kDevicePathNodeHeader = sizeof(EFI_DEVICE_PATH_PROTOCOL);

// Opens with either bit hold an interface: UninstallOne and Reinstall refuse while one exists, and
// OpenProtocol lets no second one in. Opens in other modes, such as BY_CHILD_CONTROLLER, do not
// block removal.
constexpr UINT32 kDriverOpens = EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE;

// With the handle tag, serial 5 becomes 0xD7D7000000000050. A serial must stay below 2^44, or the
// shifted value would run into the 16 tag bits.
std::uint64_t Tagged(std::uint64_t tag, std::uint64_t id) { return tag | (id << kValueShift); }

// The serial number behind a tagged value, or 0 when it has another tag or shape.
std::uint64_t SerialOf(std::uint64_t tag, const void* value) {
  auto v = reinterpret_cast<std::uint64_t>(value);
  if ((v & kValueTagMask) != tag) return 0;
  std::uint64_t id = (v & ~kValueTagMask) >> kValueShift;
  // Rebuilding the value catches stray low bits: 0xD7D7000000000051 yields id 5, but Tagged gives
  // back a value ending in 50, so the result is 0. Lookups pass that 0 straight to find, so 0 must
  // not be used as a serial.
  return Tagged(tag, id) == v ? id : 0;
}

// The keys are FormatGuid output, so a lookup has to format its GUID the same way. If two rows had
// the same GUID, the later name would win.
std::map<std::string, std::string> BuiltInNames() {
  struct Known {
    EFI_GUID guid;
    const char* name;
  };
  static constexpr Known kKnown[] = {
      {EFI_LOADED_IMAGE_PROTOCOL_GUID, "EFI_LOADED_IMAGE_PROTOCOL"},
      {EFI_DEVICE_PATH_PROTOCOL_GUID, "EFI_DEVICE_PATH_PROTOCOL"},
      {MakeGuid("18A031AB-B443-4D1A-A5C0-0C09261E9F71"), "EFI_DRIVER_BINDING_PROTOCOL"},
      {MakeGuid("3BC1B285-8A15-4A82-AABF-4D7D13FB3265"), "EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL"},
      {EFI_PCI_IO_PROTOCOL_GUID, "EFI_PCI_IO_PROTOCOL"},
      {EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, "EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL"},
      {EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, "EFI_FIRMWARE_VOLUME2_PROTOCOL"},
      {EFI_CPU_ARCH_PROTOCOL_GUID, "EFI_CPU_ARCH_PROTOCOL"},
      {EFI_WATCHDOG_TIMER_ARCH_PROTOCOL_GUID, "EFI_WATCHDOG_TIMER_ARCH_PROTOCOL"},
      {EFI_LEGACY_BIOS_PROTOCOL_GUID, "EFI_LEGACY_BIOS_PROTOCOL"},
      {EFI_EDID_ACTIVE_PROTOCOL_GUID, "EFI_EDID_ACTIVE_PROTOCOL"},
      {EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, "EFI_STATUS_CODE_RUNTIME_PROTOCOL"},
      {PCD_PROTOCOL_GUID, "PCD_PROTOCOL"},
      {EFI_ACPI_SUPPORT_PROTOCOL_GUID, "EFI_ACPI_SUPPORT_PROTOCOL"},
      {EFI_ACPI_TABLE_PROTOCOL_GUID, "EFI_ACPI_TABLE_PROTOCOL"},
      {EFI_ACPI_SDT_PROTOCOL_GUID, "EFI_ACPI_SDT_PROTOCOL"},
      {BOARD_ACPI_DATA_PROTOCOL_GUID, "BOARD_ACPI_DATA_PROTOCOL"},
      {PROCESSOR_INFO_PROTOCOL_GUID, "PROCESSOR_INFO_PROTOCOL"},
      {PROCESSOR_PACKAGE_PROTOCOL_GUID, "PROCESSOR_PACKAGE_PROTOCOL"},
      {VARIABLE_LOCK_REQUEST_PROTOCOL_GUID, "VARIABLE_LOCK_REQUEST_PROTOCOL"},
      {SETUP_OPTION_QUERY_PROTOCOL_GUID, "SETUP_OPTION_QUERY_PROTOCOL"},
      {NB_DATA_AREA_PROTOCOL_GUID, "NB_DATA_AREA_PROTOCOL"},
      {FRAME_BUFFER_CHECK_TRIGGER_PROTOCOL_GUID, "FRAME_BUFFER_CHECK_TRIGGER_PROTOCOL"},
      {EFI_LEGACY_BIOS_PLATFORM_PROTOCOL_GUID, "EFI_LEGACY_BIOS_PLATFORM_PROTOCOL"},
      {FRAME_BUFFER_CLEAR_QUERY_PROTOCOL_GUID, "FRAME_BUFFER_CLEAR_QUERY_PROTOCOL"},
      {EFI_HOB_LIST_GUID, "EFI_HOB_LIST"},
      {EFI_ACPI_20_TABLE_GUID, "EFI_ACPI_20_TABLE"},
      {EFI_ACPI_TABLE_GUID, "EFI_ACPI_TABLE"},
      {MPS_TABLE_GUID, "MPS_TABLE"},
      {EFI_EVENT_GROUP_EXIT_BOOT_SERVICES, "EFI_EVENT_GROUP_EXIT_BOOT_SERVICES"},
      {EFI_EVENT_GROUP_VIRTUAL_ADDRESS_CHANGE, "EFI_EVENT_GROUP_VIRTUAL_ADDRESS_CHANGE"},
      {EFI_EVENT_GROUP_READY_TO_BOOT, "EFI_EVENT_GROUP_READY_TO_BOOT"},
      {EFI_END_OF_DXE_EVENT_GROUP_GUID, "EFI_END_OF_DXE_EVENT_GROUP"},
      {EFI_EVENT_LEGACY_BOOT_GUID, "EFI_EVENT_LEGACY_BOOT"},
  };
  std::map<std::string, std::string> names;
  for (const Known& k : kKnown) names[FormatGuid(k.guid)] = k.name;
  return names;
}

// Built on first use and shared by every HandleDatabase in the process, so a name registered
// through one is seen by the others.
std::map<std::string, std::string>& NameTable() {
  static std::map<std::string, std::string> table = BuiltInNames();
  return table;
}

// Byte length of a device path up to and including its end node, or 0 when
// it has a malformed node, no end within kMaxDevicePathBytes, or a node in
// memory its owner may not hand over (it is then read no further).
std::size_t DevicePathBytes(const PhysicalMemory& memory, const void* path) {
  if (path == nullptr) return 0;
  const auto* bytes = static_cast<const std::uint8_t*>(path);
  // Asks about the bytes before they are touched. The reason text from Accessible is dropped,
  // since the walk needs just a yes or no.
  const auto readable = [&](std::size_t at, std::size_t length) {
    std::string why;
    return memory.Accessible(reinterpret_cast<std::uint64_t>(bytes + at), length, &why);
  };
  std::size_t total = 0;
  while (total + kDevicePathNodeHeader <= kMaxDevicePathBytes) {
    // Header first, whole node second: the length must be read before the node's extent can be
    // checked. The copy into node avoids relying on the path's alignment.
    if (!readable(total, kDevicePathNodeHeader)) return 0;
    EFI_DEVICE_PATH_PROTOCOL node;
    std::memcpy(&node, bytes + total, sizeof(node));
    // Length is little-endian and includes the header: bytes 0C 00 give 12, bytes 04 01 give 260.
    const std::size_t length = std::size_t(node.Length[0]) | std::size_t(node.Length[1]) << 8;
    // A node shorter than its own header is malformed, and a length of 0 would keep the walk on
    // the same node forever.
    if (length < kDevicePathNodeHeader || total + length > kMaxDevicePathBytes || !readable(total, length)) return 0;
    total += length;
    // An end-of-instance node has another subtype and is stepped over, so a path with several
    // instances is measured as a whole. A 12-byte node followed by the 4-byte end node gives 16.
    if (node.Type == END_DEVICE_PATH_TYPE && node.SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) return total;
  }
  return 0;
}

}  // namespace

// Install and Uninstall set faults to false, so their failures show up as a status and not in the
// fault log.
void HandleDatabase::Caller::Fault(const std::string& message) const {
  if (faults) platform.faults().Record(name, service, message);
}

// Without a ServiceCall a pointer is accepted unchecked, so host code that calls the methods
// directly must pass pointers they can dereference.
bool HandleDatabase::Caller::Usable(const void* pointer, std::size_t size, const char* argument) const {
  return call == nullptr || call->Usable(pointer, size, argument);
}

// The EFIAPI entries of the boot services table.
struct HandleServices {
  using Caller = HandleDatabase::Caller;

  // Protocol services exist until ExitBootServices and run at TPL_NOTIFY or
  // below. Returns false when the call must be refused.
  static bool Enter(const ServiceCall& call) {
    EventCore& events = call.platform.events();
    if (events.BootServicesExited()) {
      call.Fault("boot service called after ExitBootServices");
      return false;
    }
    // A call above TPL_NOTIFY is recorded but still carried out; the refusal is for calls after
    // ExitBootServices, which the entries answer with EFI_UNSUPPORTED.
    if (events.CurrentTpl() > TPL_NOTIFY) {
      call.Fault("called at TPL " + std::to_string(events.CurrentTpl()) +
                 "; protocol services may only be called at TPL_NOTIFY or below");
    }
    return true;
  }
  // The Caller keeps a pointer to call, so it must not outlive the entry function's ServiceCall.
  static Caller Of(const ServiceCall& call) { return {call.platform, call.caller, call.service, true, &call}; }
  static HandleDatabase& Db(const ServiceCall& call) { return call.platform.handles(); }

  static EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE* Handle, const EFI_GUID* Protocol,
                                                    EFI_INTERFACE_TYPE InterfaceType, VOID* Interface) {
    // The return address has to be taken in the entry itself: inside a helper it would point into
    // this program instead of the code that made the service call.
    ServiceCall call("InstallProtocolInterface", __builtin_return_address(0));
    if (!Enter(call)) return EFI_UNSUPPORTED;
    const Caller caller = Of(call);
    // InstallOne dereferences both pointers without checks of its own, so they are tested here
    // first.
    if (!call.Usable(Handle, sizeof(*Handle), "Handle") || !call.Usable(Protocol, sizeof(*Protocol), "Protocol"))
      return EFI_INVALID_PARAMETER;
    if (InterfaceType != EFI_NATIVE_INTERFACE) {
      caller.Fault("InterfaceType is not EFI_NATIVE_INTERFACE");
      return EFI_INVALID_PARAMETER;
    }
    HandleDatabase& db = Db(call);
    std::vector<HandleDatabase::PendingNotify> notify;
    EFI_STATUS status = db.InstallOne(caller, Handle, *Protocol, Interface);
    // InstallOne has written a new handle through Handle by now, so *Handle is right even when the
    // caller passed in NULL. Notification comes last, when notify functions can already find the
    // interface.
    if (!EFI_ERROR(status)) {
      db.NoteInstallation(*Handle, *Protocol, notify);
      db.SignalNotifications(caller.name, notify);
    }
    return status;
  }
  static EFI_STATUS EFIAPI ReinstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                                      VOID* OldInterface, VOID* NewInterface) {
    ServiceCall call("ReinstallProtocolInterface", __builtin_return_address(0));
    if (!Enter(call)) return EFI_UNSUPPORTED;
    return Db(call).Reinstall(Of(call), Handle, Protocol, OldInterface, NewInterface);
  }
  static EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                                      VOID* Interface) {
    ServiceCall call("UninstallProtocolInterface", __builtin_return_address(0));
    if (!Enter(call)) return EFI_UNSUPPORTED;
    const Caller caller = Of(call);
    if (!call.Usable(Protocol, sizeof(*Protocol), "Protocol")) return EFI_INVALID_PARAMETER;
    HandleDatabase& db = Db(call);
    EFI_STATUS status = db.UninstallOne(caller, Handle, *Protocol, Interface, nullptr);
    // UninstallOne leaves a handle without protocols in the table; this removes it, and its value
    // stops being a handle.
    if (!EFI_ERROR(status)) db.DropIfEmpty(Handle);
    return status;
  }
  static EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID** Interface) {
    ServiceCall call("HandleProtocol", __builtin_return_address(0));
    if (!Enter(call)) return EFI_UNSUPPORTED;
    // No agent or controller is recorded, so repeated HandleProtocol calls for one interface share
    // a single open entry whose count rises. CloseProtocol requires a valid agent handle, so such
    // an entry stays until the interface is removed.
    return Db(call).OpenProtocol(Of(call), Handle, Protocol, Interface, nullptr, nullptr,
                                 EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
  }
  static EFI_STATUS EFIAPI RegisterProtocolNotify(const EFI_GUID* Protocol, EFI_EVENT Event, VOID** Registration) {
    ServiceCall call("RegisterProtocolNotify", __builtin_return_address(0));
    if (!Enter(call)) return EFI_UNSUPPORTED;
    return Db(call).RegisterNotify(Of(call), Protocol, Event, Registration);
  }
  static EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol,
                                        VOID* SearchKey, UINTN* BufferSize, EFI_HANDLE* Buffer) {
    ServiceCall call("LocateHandle", __builtin_return_address(0));
    if (!Enter(call)) return EFI_UNSUPPORTED;
    return Db(call).LocateHandle(Of(call), SearchType, Protocol, SearchKey, BufferSize, Buffer);
  }
  static EFI_STATUS EFIAPI LocateDevicePath(const EFI_GUID* Protocol, EFI_DEVICE_PATH_PROTOCOL** DevicePath,
                                            EFI_HANDLE* Device) {
    ServiceCall call("LocateDevicePath", __builtin_return_address(0));
    if (!Enter(call)) return EFI_UNSUPPORTED;
    // LocatePath reads *Protocol and *DevicePath and writes *DevicePath and *Device without
    // checking the pointers itself.
    if (!call.Usable(Protocol, sizeof(*Protocol), "Protocol") ||
        !call.Usable(DevicePath, sizeof(*DevicePath), "DevicePath") || !call.Usable(Device, sizeof(*Device), "Device"))
      return EFI_INVALID_PARAMETER;
    if (*DevicePath == nullptr) {
      call.Fault("*DevicePath is NULL");
      return EFI_INVALID_PARAMETER;
    }
    return Db(call).LocatePath(Of(call), *Protocol, DevicePath, Device);
  }
  static EFI_STATUS EFIAPI ConnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE* DriverImageHandle,
                                             EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath, BOOLEAN Recursive) {
    ServiceCall call("ConnectController", __builtin_return_address(0));
    if (!Enter(call)) return EFI_UNSUPPORTED;
    // Drivers' Supported and Start functions run inside this call, which UEFI limits to
    // TPL_CALLBACK, lower than the limit in Enter.
    call.CheckTpl(TPL_CALLBACK);
    // Connect would end in EFI_NOT_FOUND for a stale controller, because its driver loop stops at
    // once; the check here gives EFI_INVALID_PARAMETER and a fault record instead.
    if (!Db(call).IsHandle(ControllerHandle)) {
      call.Fault("ControllerHandle " + HexText(ControllerHandle) + " is not a handle");
      return EFI_INVALID_PARAMETER;
    }
    return Db(call).Connect(Of(call), ControllerHandle, DriverImageHandle, RemainingDevicePath, Recursive != FALSE);
  }
  static EFI_STATUS EFIAPI DisconnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                                                EFI_HANDLE ChildHandle) {
    ServiceCall call("DisconnectController", __builtin_return_address(0));
    if (!Enter(call)) return EFI_UNSUPPORTED;
    HandleDatabase& db = Db(call);
    // DriverImageHandle and ChildHandle may be NULL, ControllerHandle may not. The tests stop at
    // the first bad handle, so one fault is recorded for it.
    std::string bad;
    if (!db.IsHandle(ControllerHandle)) {
      bad = "ControllerHandle " + HexText(ControllerHandle);
    } else if (DriverImageHandle != nullptr && !db.IsHandle(DriverImageHandle)) {
      bad = "DriverImageHandle " + HexText(DriverImageHandle);
    } else if (ChildHandle != nullptr && !db.IsHandle(ChildHandle)) {
      bad = "ChildHandle " + HexText(ChildHandle);
    }
    if (!bad.empty()) {
      call.Fault(bad + " is not a handle");
      return EFI_INVALID_PARAMETER;
    }
    // Nothing manages any controller, so there is nothing to disconnect.
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID** Interface,
                                        EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle, UINT32 Attributes) {
    ServiceCall call("OpenProtocol", __builtin_return_address(0));
    if (!Enter(call)) return EFI_UNSUPPORTED;
    return Db(call).OpenProtocol(Of(call), Handle, Protocol, Interface, AgentHandle, ControllerHandle, Attributes);
  }
  static EFI_STATUS EFIAPI CloseProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol, EFI_HANDLE AgentHandle,
                                         EFI_HANDLE ControllerHandle) {
    ServiceCall call("CloseProtocol", __builtin_return_address(0));
    if (!Enter(call)) return EFI_UNSUPPORTED;
    return Db(call).CloseProtocol(Of(call), Handle, Protocol, AgentHandle, ControllerHandle);
  }
  static EFI_STATUS EFIAPI OpenProtocolInformation(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                                   EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** EntryBuffer,
                                                   UINTN* EntryCount) {
    ServiceCall call("OpenProtocolInformation", __builtin_return_address(0));
    if (!Enter(call)) return EFI_UNSUPPORTED;
    return Db(call).OpenProtocolInformation(Of(call), Handle, Protocol, EntryBuffer, EntryCount);
  }
  static EFI_STATUS EFIAPI ProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID*** ProtocolBuffer,
                                              UINTN* ProtocolBufferCount) {
    ServiceCall call("ProtocolsPerHandle", __builtin_return_address(0));
    if (!Enter(call)) return EFI_UNSUPPORTED;
    return Db(call).ProtocolsPerHandle(Of(call), Handle, ProtocolBuffer, ProtocolBufferCount);
  }
  static EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol,
                                              VOID* SearchKey, UINTN* NoHandles, EFI_HANDLE** Buffer) {
    ServiceCall call("LocateHandleBuffer", __builtin_return_address(0));
    if (!Enter(call)) return EFI_UNSUPPORTED;
    return Db(call).LocateHandleBuffer(Of(call), SearchType, Protocol, SearchKey, NoHandles, Buffer);
  }
  static EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID* Protocol, VOID* Registration, VOID** Interface) {
    ServiceCall call("LocateProtocol", __builtin_return_address(0));
    if (!Enter(call)) return EFI_UNSUPPORTED;
    return Db(call).LocateProtocol(Of(call), Protocol, Registration, Interface);
  }
  // The variadic pair: (GUID pointer, interface) pairs after the handle, up to
  // a NULL GUID pointer, in the Microsoft x64 variable-argument convention.
  // Reads the pairs; false when a GUID pointer is not the caller's (a missing
  // NULL at the end of the list reads whatever follows): the list ends in a
  // refusal.
  static bool ReadProtocolPairs(const ServiceCall& call, __builtin_ms_va_list& args,
                                std::vector<std::pair<const EFI_GUID*, void*>>& pairs) {
    // The arguments A, p, B, q, NULL give two pairs. The interface is taken as it is, NULL
    // included, since a protocol may be a mere marker without an interface.
    for (;;) {
      const EFI_GUID* protocol = __builtin_va_arg(args, const EFI_GUID*);
      if (protocol == nullptr) return true;
      if (!call.Usable(protocol, sizeof(*protocol), "Protocol")) return false;
      void* interface = __builtin_va_arg(args, void*);
      pairs.emplace_back(protocol, interface);
    }
  }
  static EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE* Handle, ...) {
    ServiceCall call("InstallMultipleProtocolInterfaces", __builtin_return_address(0));
    if (!Enter(call)) return EFI_UNSUPPORTED;
    // The pairs hold the caller's GUID pointers and not copies, so the GUIDs must stay in place
    // until InstallMultiple returns.
    std::vector<std::pair<const EFI_GUID*, void*>> pairs;
    __builtin_ms_va_list args;
    __builtin_ms_va_start(args, Handle);
    // The result is held so that va_end runs after a failed read too.
    bool usable = ReadProtocolPairs(call, args, pairs);
    __builtin_ms_va_end(args);
    if (!usable) return EFI_INVALID_PARAMETER;
    return Db(call).InstallMultiple(Of(call), Handle, pairs);
  }
  static EFI_STATUS EFIAPI UninstallMultipleProtocolInterfaces(EFI_HANDLE Handle, ...) {
    ServiceCall call("UninstallMultipleProtocolInterfaces", __builtin_return_address(0));
    if (!Enter(call)) return EFI_UNSUPPORTED;
    std::vector<std::pair<const EFI_GUID*, void*>> pairs;
    __builtin_ms_va_list args;
    __builtin_ms_va_start(args, Handle);
    bool usable = ReadProtocolPairs(call, args, pairs);
    __builtin_ms_va_end(args);
    if (!usable) return EFI_INVALID_PARAMETER;
    return Db(call).UninstallMultiple(Of(call), Handle, pairs);
  }
};

// Interfaces refer to install records by index, so installs_ may grow past the reserved count; the
// reserve merely spares reallocations up to it.
HandleDatabase::HandleDatabase(Platform& platform) : platform_(platform) { installs_.reserve(kInstallRecords); }
HandleDatabase::~HandleDatabase() = default;

// Sets the handle and protocol services and leaves the other entries of the table as they are.
void HandleDatabase::FillBootServices(EFI_BOOT_SERVICES& bs) {
  bs.InstallProtocolInterface = &HandleServices::InstallProtocolInterface;
  bs.ReinstallProtocolInterface = &HandleServices::ReinstallProtocolInterface;
  bs.UninstallProtocolInterface = &HandleServices::UninstallProtocolInterface;
  bs.HandleProtocol = &HandleServices::HandleProtocol;
  bs.RegisterProtocolNotify = &HandleServices::RegisterProtocolNotify;
  bs.LocateHandle = &HandleServices::LocateHandle;
  bs.LocateDevicePath = &HandleServices::LocateDevicePath;
  bs.ConnectController = &HandleServices::ConnectController;
  bs.DisconnectController = &HandleServices::DisconnectController;
  bs.OpenProtocol = &HandleServices::OpenProtocol;
  bs.CloseProtocol = &HandleServices::CloseProtocol;
  bs.OpenProtocolInformation = &HandleServices::OpenProtocolInformation;
  bs.ProtocolsPerHandle = &HandleServices::ProtocolsPerHandle;
  bs.LocateHandleBuffer = &HandleServices::LocateHandleBuffer;
  bs.LocateProtocol = &HandleServices::LocateProtocol;
  bs.InstallMultipleProtocolInterfaces = &HandleServices::InstallMultipleProtocolInterfaces;
  bs.UninstallMultipleProtocolInterfaces = &HandleServices::UninstallMultipleProtocolInterfaces;
}

// --- Names -----------------------------------------------------------------------

std::string HandleDatabase::GuidText(const EFI_GUID& guid) { return FormatGuid(guid); }

// A GUID without a known name comes back as its text, so messages can use the result
// unconditionally.
std::string HandleDatabase::ProtocolName(const EFI_GUID& guid) {
  const std::string text = GuidText(guid);
  const auto& table = NameTable();
  auto it = table.find(text);
  return it == table.end() ? text : it->second;
}

// A name given for a GUID already in the table replaces the earlier one, built-in names included.
void HandleDatabase::RegisterGuidName(const EFI_GUID& guid, std::string name) {
  NameTable()[GuidText(guid)] = std::move(name);
}

// --- Tables ------------------------------------------------------------------------

EFI_HANDLE HandleDatabase::HandleValue(std::uint64_t id) {
  return reinterpret_cast<EFI_HANDLE>(Tagged(kHandleValueTag, id));
}

void* HandleDatabase::RegistrationValue(std::uint64_t id) {
  return reinterpret_cast<void*>(Tagged(kRegistrationValueTag, id));
}

// Takes arbitrary values: one with the wrong tag or shape becomes serial 0, and a removed handle's
// serial is missing from the map, so both give nullptr. The pointer goes stale when DropIfEmpty
// erases the handle.
HandleDatabase::Handle* HandleDatabase::FindHandle(EFI_HANDLE h) {
  auto it = handles_.find(SerialOf(kHandleValueTag, h));
  return it == handles_.end() ? nullptr : &it->second;
}

const HandleDatabase::Handle* HandleDatabase::FindHandle(EFI_HANDLE h) const {
  auto it = handles_.find(SerialOf(kHandleValueTag, h));
  return it == handles_.end() ? nullptr : &it->second;
}

// A key stops working once ForgetEvent has erased its registration.
HandleDatabase::Registration* HandleDatabase::FindRegistration(void* key) {
  auto it = registrations_.find(SerialOf(kRegistrationValueTag, key));
  return it == registrations_.end() ? nullptr : &it->second;
}

// GUIDs are compared by value, so protocol need not be an interned pointer. At most one entry can
// match, because InstallOne refuses a protocol the handle already carries. The pointer may go
// stale when the handle's protocols grow or shrink.
HandleDatabase::Interface* HandleDatabase::FindInterface(Handle& handle, const EFI_GUID& protocol) {
  for (Interface& i : handle.protocols) {
    if (*i.protocol == protocol) return &i;
  }
  return nullptr;
}

const HandleDatabase::Interface* HandleDatabase::FindInterface(const Handle& handle, const EFI_GUID& protocol) {
  for (const Interface& i : handle.protocols) {
    if (*i.protocol == protocol) return &i;
  }
  return nullptr;
}

// Interface entries and ProtocolsPerHandle results keep the returned pointer, so guids_ must not
// move or erase its elements when it grows. Equal GUIDs share one element, however many handles
// carry them.
const EFI_GUID* HandleDatabase::Intern(const EFI_GUID& guid) {
  for (const EFI_GUID& g : guids_) {
    if (g == guid) return &g;
  }
  return &guids_.emplace_back(guid);
}

std::string HandleDatabase::HandleText(EFI_HANDLE h) const {
  if (h == nullptr) return "NULL handle";
  if (SerialOf(kHandleValueTag, h) != 0 && SerialOf(kHandleValueTag, h) < next_handle_)
    return "handle " + HexText(h) + " (its last protocol was removed)";
  return "handle " + HexText(h) + " (not a handle the firmware created)";
}

bool HandleDatabase::IsHandle(EFI_HANDLE h) const { return FindHandle(h) != nullptr; }

// Protocol and pointer must match on the same handle; a NULL interface matches a protocol that was
// installed without one.
bool HandleDatabase::HasInterface(const EFI_GUID& protocol, const void* interface) const {
  for (const auto& [id, handle] : handles_) {
    const Interface* i = FindInterface(handle, protocol);
    if (i != nullptr && i->interface == interface) return true;
  }
  return false;
}

// Interfaces left behind by an unloaded image are passed over, and Dangling records a fault for
// each one met before a usable match.
const HandleDatabase::Interface* HandleDatabase::First(const EFI_GUID& protocol, const std::string& reader) const {
  for (const auto& [id, handle] : handles_) {
    const Interface* i = FindInterface(handle, protocol);
    if (i != nullptr && !Dangling(reader, *i)) return i;
  }
  return nullptr;
}

// Goes by address: if the interface pointer lies in an unloaded image, the entry must not be
// followed. The fault is booked on that image, with the reader named in the message, so a lookup
// that merely meets such an entry adds to the log.
bool HandleDatabase::Dangling(const std::string& reader, const Interface& i) const {
  const std::string gone = platform_.images().UnloadedImageAt(i.interface);
  if (gone.empty()) return false;
  platform_.faults().Record(gone, "InterfaceRead",
                            ProtocolName(*i.protocol) + " installed by " + installs_[i.record].owner +
                                " lies in " + gone + ", unloaded when its start failed (read by " + reader + ")");
  return true;
}

// For host code, which has no image name to give as the reader. A nullptr result means either that
// no usable instance exists or that the first one was installed with a NULL interface.
void* HandleDatabase::Locate(const EFI_GUID& protocol) const {
  const Interface* i = First(protocol, "platform");
  return i == nullptr ? nullptr : i->interface;
}

// Tests for the protocol's presence without looking at the interface pointer, so no dangling fault
// is recorded here.
std::vector<EFI_HANDLE> HandleDatabase::HandlesWith(const EFI_GUID& protocol) const {
  std::vector<EFI_HANDLE> found;
  for (const auto& [id, handle] : handles_) {
    if (FindInterface(handle, protocol) != nullptr) found.push_back(HandleValue(id));
  }
  return found;
}

// Kept apart from UninstallOne so that UninstallMultiple can put protocols back on a handle that
// is empty for the moment. A value that is no handle is ignored.
void HandleDatabase::DropIfEmpty(EFI_HANDLE handle) {
  auto it = handles_.find(SerialOf(kHandleValueTag, handle));
  if (it != handles_.end() && it->second.protocols.empty()) handles_.erase(it);
}

std::vector<std::string> HandleDatabase::NotifyOwners(const EFI_GUID& protocol) const {
  std::vector<std::string> owners;
  for (const auto& [id, registration] : registrations_) {
    if (std::memcmp(&registration.protocol, &protocol, sizeof(protocol)) == 0) owners.push_back(registration.owner);
  }
  return owners;
}

// The lists of fresh handles go with the registrations; their keys then fail in Search and
// LocateProtocol as unknown.
void HandleDatabase::ForgetEvent(EFI_EVENT event) {
  std::erase_if(registrations_, [event](const auto& entry) { return entry.second.event == event; });
}

// --- Installation ---------------------------------------------------------------

EFI_STATUS HandleDatabase::InstallOne(const Caller& caller, EFI_HANDLE* handle, const EFI_GUID& protocol,
                                      void* interface) {
  // The result goes to *handle at the end, so a refused call leaves the caller's variable alone.
  EFI_HANDLE value = *handle;
  Handle* target;
  if (value == nullptr) {
    // The serial is used up even if InstallMultiple later takes the handle back, which keeps
    // values from being reused.
    const std::uint64_t id = next_handle_++;
    target = &handles_[id];
    value = HandleValue(id);
  } else {
    target = FindHandle(value);
    if (target == nullptr) {
      caller.Fault(HandleText(value) + " is not a handle");
      return EFI_INVALID_PARAMETER;
    }
    // One interface per protocol and handle: FindInterface and the removal by GUID in
    // InstallMultiple depend on this.
    if (FindInterface(*target, protocol) != nullptr) {
      caller.Fault(ProtocolName(protocol) + " is already installed on " + HandleText(value));
      return EFI_INVALID_PARAMETER;
    }
  }
  // Room for the few protocols a handle carries, at its first.
  if (target->protocols.empty()) target->protocols.reserve(kProtocolsPerHandle);
  // installs_.size() is the index that the record pushed next will have, so the two pushes must
  // stay in this order. With 7 records present, the interface gets record 7 and the next push
  // fills installs_[7].
  target->protocols.push_back({Intern(protocol), interface, installs_.size(), {}});
  installs_.push_back({protocol, value, caller.name, false, "", platform_.Now()});
  *handle = value;
  return EFI_SUCCESS;
}

// A handle already in fresh is not added again, yet the event is still queued. A protocol
// reinstalled twice before the agent looks leaves one fresh entry but asks for two signals.
void HandleDatabase::NoteInstallation(EFI_HANDLE handle, const EFI_GUID& protocol,
                                      std::vector<PendingNotify>& notify) {
  for (auto& [id, registration] : registrations_) {
    if (registration.protocol != protocol) continue;
    // A handle not yet handed out is new only once.
    if (std::find(registration.fresh.begin(), registration.fresh.end(), handle) == registration.fresh.end())
      registration.fresh.push_back(handle);
    notify.push_back({registration.event, protocol});
  }
}

// Works from a list built beforehand and not from registrations_, which notify functions may
// change by registering for protocols or closing events.
void HandleDatabase::SignalNotifications(const std::string& caller, const std::vector<PendingNotify>& notify) {
  EventCore& events = platform_.events();
  // As under a firmware core's protocol lock (TPL_NOTIFY): every matching
  // registration is signalled first, and the notifications then run by TPL
  // as the lock is released.
  const EFI_TPL outer = events.RaiseInternal(TPL_NOTIFY);
  // An event may have been closed since it was noted; such entries are skipped.
  for (const PendingNotify& n : notify) {
    if (events.IsOpen(n.event))
      events.SignalFrom(n.event, caller, "SignalEvent", ProtocolName(n.protocol) + " installed");
  }
  events.RestoreInternal(outer);
}

EFI_STATUS HandleDatabase::Install(EFI_HANDLE* handle, const EFI_GUID& protocol, void* interface,
                                   const std::string& owner) {
  if (handle == nullptr) return EFI_INVALID_PARAMETER;
  // With faults off, a refused installation is reported to the host through the status alone.
  const Caller caller{platform_, owner, "InstallProtocolInterface", false};
  std::vector<PendingNotify> notify;
  EFI_STATUS status = InstallOne(caller, handle, protocol, interface);
  if (!EFI_ERROR(status)) {
    NoteInstallation(*handle, protocol, notify);
    SignalNotifications(owner, notify);
  }
  return status;
}

// Leaves dropping an empty handle to the callers. With removed set, the entry is copied out
// together with its opens and record index, so that it can be put back unchanged.
EFI_STATUS HandleDatabase::UninstallOne(const Caller& caller, EFI_HANDLE handle, const EFI_GUID& protocol,
                                        void* interface, Interface* removed) {
  Handle* target = FindHandle(handle);
  if (target == nullptr) {
    caller.Fault(HandleText(handle) + " is not a handle");
    return EFI_INVALID_PARAMETER;
  }
  auto it = std::find_if(target->protocols.begin(), target->protocols.end(),
                         [&](const Interface& i) { return *i.protocol == protocol; });
  // A wrong interface pointer counts as not found, just like a missing protocol, and neither is
  // recorded as a fault here.
  if (it == target->protocols.end() || it->interface != interface) return EFI_NOT_FOUND;
  // A driver managing the device holds it open; without a driver model to
  // stop that driver, the interface stays.
  if (std::any_of(it->opens.begin(), it->opens.end(),
                  [](const OpenEntry& o) { return (o.attributes & kDriverOpens) != 0; }))
    return EFI_ACCESS_DENIED;
  // The record is marked and not erased, because other interfaces hold indexes into installs_ and
  // erasing would shift them.
  installs_[it->record].removed = true;
  installs_[it->record].removed_by = caller.name;
  if (removed != nullptr) *removed = *it;
  target->protocols.erase(it);
  return EFI_SUCCESS;
}

EFI_STATUS HandleDatabase::Uninstall(EFI_HANDLE handle, const EFI_GUID& protocol, void* interface,
                                     const std::string& caller) {
  const Caller c{platform_, caller, "UninstallProtocolInterface", false};
  EFI_STATUS status = UninstallOne(c, handle, protocol, interface, nullptr);
  if (!EFI_ERROR(status)) DropIfEmpty(handle);
  return status;
}

EFI_STATUS HandleDatabase::Reinstall(const Caller& caller, EFI_HANDLE handle, const EFI_GUID* protocol,
                                     void* old_interface, void* new_interface) {
  // The separate test also covers callers without a ServiceCall, for which Usable accepts NULL.
  if (protocol == nullptr) {
    caller.Fault("Protocol is NULL");
    return EFI_INVALID_PARAMETER;
  }
  if (!caller.Usable(protocol, sizeof(*protocol), "Protocol")) return EFI_INVALID_PARAMETER;
  Handle* target = FindHandle(handle);
  if (target == nullptr) {
    caller.Fault(HandleText(handle) + " is not a handle");
    return EFI_INVALID_PARAMETER;
  }
  Interface* i = FindInterface(*target, *protocol);
  // old_interface must be the one installed now; a caller with an outdated pointer changes
  // nothing.
  if (i == nullptr || i->interface != old_interface) return EFI_NOT_FOUND;
  if (std::any_of(i->opens.begin(), i->opens.end(),
                  [](const OpenEntry& o) { return (o.attributes & kDriverOpens) != 0; }))
    return EFI_ACCESS_DENIED;
  // The old record is closed and a new one added, so the history reads as a removal followed by an
  // install, although the entry keeps its place on the handle and its opens.
  installs_[i->record].removed = true;
  installs_[i->record].removed_by = caller.name;
  i->interface = new_interface;
  i->record = installs_.size();
  installs_.push_back({*protocol, handle, caller.name, false, "", platform_.Now()});
  // i and target are not used from here on: a notify function may install or remove protocols and
  // so invalidate them.
  std::vector<PendingNotify> notify;
  NoteInstallation(handle, *protocol, notify);
  SignalNotifications(caller.name, notify);
  return EFI_SUCCESS;
}

// Gives LocatePath the checked walk of DevicePathBytes; a result of 0 means the path must not be
// compared.
std::size_t HandleDatabase::DevicePathLength(const void* path) const {
  return DevicePathBytes(platform_.memory(), path);
}

// Compares contents and not addresses, so a copy of an installed path counts as installed. A path
// that cannot be measured is reported as not installed.
bool HandleDatabase::DevicePathInstalled(const void* path) const {
  const PhysicalMemory& memory = platform_.memory();
  const std::size_t length = DevicePathBytes(memory, path);
  if (length == 0) return false;
  for (const auto& [id, handle] : handles_) {
    const Interface* i = FindInterface(handle, EFI_DEVICE_PATH_PROTOCOL_GUID);
    if (i == nullptr) continue;
    // The length test comes first: when it holds, both paths are readable for length bytes and
    // memcmp stays in bounds. A NULL or malformed installed path measures 0 and is passed over.
    if (DevicePathBytes(memory, i->interface) == length && std::memcmp(i->interface, path, length) == 0) return true;
  }
  return false;
}

EFI_STATUS HandleDatabase::InstallMultiple(const Caller& caller, EFI_HANDLE* handle,
                                           const std::vector<std::pair<const EFI_GUID*, void*>>& pairs) {
  if (handle == nullptr) {
    caller.Fault("Handle is NULL");
    return EFI_INVALID_PARAMETER;
  }
  if (!caller.Usable(handle, sizeof(*handle), "Handle")) return EFI_INVALID_PARAMETER;
  // Tested before anything changes, so a device path that is already installed needs no rollback.
  for (const auto& [protocol, interface] : pairs) {
    if (*protocol == EFI_DEVICE_PATH_PROTOCOL_GUID && DevicePathInstalled(interface)) return EFI_ALREADY_STARTED;
  }
  EventCore& events = platform_.events();
  // The installation is one step for notifications: they run once all
  // interfaces are in place, ordered by TPL and creation.
  const EFI_TPL outer = events.RaiseInternal(TPL_NOTIFY);
  const std::size_t records = installs_.size();
  // When *handle is NULL, the first InstallOne creates the handle and stores it in value, and
  // later pairs land on that same handle. The caller's variable is written after the last pair has
  // succeeded.
  EFI_HANDLE value = *handle;
  std::vector<PendingNotify> notify;
  EFI_STATUS status = EFI_SUCCESS;
  // After a failure at index 2, installed is 2: pairs 0 and 1 are in place and are the ones to
  // take back.
  std::size_t installed = 0;
  for (; installed < pairs.size(); ++installed) {
    status = InstallOne(caller, &value, *pairs[installed].first, pairs[installed].second);
    if (EFI_ERROR(status)) break;
  }
  if (EFI_ERROR(status)) {
    // All or nothing: take back what this call installed.
    if (Handle* target = FindHandle(value)) {
      // The failed pair is not counted, so a protocol the handle carried before this call is left
      // alone. If a GUID appears twice in pairs, the second one fails in InstallOne and the first
      // is removed here.
      for (std::size_t k = 0; k < installed; ++k) {
        const EFI_GUID& protocol = *pairs[k].first;
        std::erase_if(target->protocols, [&](const Interface& i) { return *i.protocol == protocol; });
      }
      DropIfEmpty(value);
    }
    // Cutting the history is possible because the interfaces that referred to these records were
    // erased above. With 7 records before and 2 added, it returns to 7.
    installs_.resize(records);
    events.RestoreInternal(outer);
    return status;
  }
  *handle = value;
  // Handles are marked fresh after the last install, so a failed call leaves no trace in the
  // registrations.
  for (const auto& [protocol, interface] : pairs) NoteInstallation(value, *protocol, notify);
  try {
    SignalNotifications(caller.name, notify);
  } catch (...) {
    // A reset out of a notification: leave the TPL as the caller had it.
    events.current_tpl_ = outer;
    throw;
  }
  events.RestoreInternal(outer);
  return EFI_SUCCESS;
}

EFI_STATUS HandleDatabase::UninstallMultiple(const Caller& caller, EFI_HANDLE handle,
                                             const std::vector<std::pair<const EFI_GUID*, void*>>& pairs) {
  // target stays valid through the loop, since UninstallOne erases protocols but not handles;
  // DropIfEmpty has to wait until the last pair is done.
  Handle* target = FindHandle(handle);
  if (target == nullptr) {
    caller.Fault(HandleText(handle) + " is not a handle");
    return EFI_INVALID_PARAMETER;
  }
  std::vector<Interface> removed;
  for (const auto& [protocol, interface] : pairs) {
    // Has to be a copy, because the erase in UninstallOne destroys the original entry.
    Interface taken{};
    EFI_STATUS status = UninstallOne(caller, handle, *protocol, interface, &taken);
    if (EFI_ERROR(status)) {
      // All or nothing: put back what this call removed.
      for (auto it = removed.rbegin(); it != removed.rend(); ++it) {
        // The history is reopened too, or the restored interface would still be listed as removed.
        installs_[it->record].removed = false;
        installs_[it->record].removed_by.clear();
        target->protocols.push_back(*it);
      }
      caller.Fault(ProtocolName(*protocol) + " with that interface cannot be removed from " + HandleText(handle));
      // UninstallOne may have returned EFI_NOT_FOUND or EFI_ACCESS_DENIED; the multiple form
      // answers both with this one status.
      return EFI_INVALID_PARAMETER;
    }
    removed.push_back(taken);
  }
  DropIfEmpty(handle);
  return EFI_SUCCESS;
}

// --- Notifications ------------------------------------------------------------------

EFI_STATUS HandleDatabase::RegisterNotify(const Caller& caller, const EFI_GUID* protocol, EFI_EVENT event,
                                          void** registration) {
  if (!caller.Usable(protocol, sizeof(*protocol), "Protocol") ||
      !caller.Usable(registration, sizeof(*registration), "Registration"))
    return EFI_INVALID_PARAMETER;
  EventCore& events = platform_.events();
  // Refused here so that NoteInstallation does not queue an event that was not open to begin with.
  if (!events.IsOpen(event)) {
    caller.Fault(events.Misuse(event));
    return EFI_INVALID_PARAMETER;
  }
  const std::uint64_t id = next_registration_++;
  // The fresh list starts empty: handles that carry the protocol already do not count as new, and
  // a caller who wants them has to search by protocol. Serial 3 is handed out as
  // 0xB7B7000000000030.
  registrations_[id] = Registration{*protocol, event, caller.name, {}};
  *registration = RegistrationValue(id);
  return EFI_SUCCESS;
}

// --- Searching ----------------------------------------------------------------------

EFI_STATUS HandleDatabase::Search(const Caller& caller, EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol,
                                  void* key, std::vector<EFI_HANDLE>& found, Registration** consumed_from) {
  *consumed_from = nullptr;
  // found must be empty on entry, since the final status depends on it. consumed_from is set for a
  // ByRegisterNotify hit and tells the caller whose front entry to erase once the handle has been
  // delivered.
  switch (type) {
    case AllHandles:
      for (const auto& [id, handle] : handles_) found.push_back(HandleValue(id));
      break;
    case ByProtocol:
      if (protocol == nullptr) {
        caller.Fault("Protocol is NULL for a ByProtocol search");
        return EFI_INVALID_PARAMETER;
      }
      if (!caller.Usable(protocol, sizeof(*protocol), "Protocol")) return EFI_INVALID_PARAMETER;
      found = HandlesWith(*protocol);
      break;
    case ByRegisterNotify: {
      Registration* registration = FindRegistration(key);
      if (registration == nullptr) {
        caller.Fault("SearchKey " + HexText(key) + " is not a registration RegisterProtocolNotify returned");
        return EFI_INVALID_PARAMETER;
      }
      // Handles that lost the protocol since are no longer new.
      auto& fresh = registration->fresh;
      // With fresh holding h1, h2 and h3, and h1 no longer carrying the protocol, h1 is erased and
      // h2 is found. h2 stays at the front until LocateHandle or LocateHandleBuffer has delivered
      // it.
      while (!fresh.empty()) {
        const Handle* h = FindHandle(fresh.front());
        if (h != nullptr && FindInterface(*h, registration->protocol) != nullptr) break;
        fresh.erase(fresh.begin());
      }
      // One handle per search, even if more are fresh; the agent repeats the search until it gets
      // EFI_NOT_FOUND.
      if (!fresh.empty()) {
        found.push_back(fresh.front());
        *consumed_from = registration;
      }
      break;
    }
    default:
      caller.Fault("SearchType " + std::to_string(static_cast<unsigned>(type)) + " is not a search type");
      return EFI_INVALID_PARAMETER;
  }
  return found.empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS HandleDatabase::LocateHandle(const Caller& caller, EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol,
                                        void* key, UINTN* buffer_size, EFI_HANDLE* buffer) {
  if (!caller.Usable(buffer_size, sizeof(*buffer_size), "BufferSize")) return EFI_INVALID_PARAMETER;
  std::vector<EFI_HANDLE> found;
  Registration* from = nullptr;
  EFI_STATUS status = Search(caller, type, protocol, key, found, &from);
  if (EFI_ERROR(status)) return status;
  // Three 8-byte handles need 24 bytes. A caller can pass size 0 and a NULL buffer to learn this,
  // because Buffer is checked after the size test.
  const UINTN needed = found.size() * sizeof(EFI_HANDLE);
  if (*buffer_size < needed) {
    // Nothing is handed out: a new handle stays new for the retry.
    *buffer_size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!caller.Usable(buffer, needed, "Buffer")) return EFI_INVALID_PARAMETER;
  std::memcpy(buffer, found.data(), needed);
  *buffer_size = needed;
  // The front entry is the handle just copied out, so it stops being new.
  if (from != nullptr) from->fresh.erase(from->fresh.begin());
  return EFI_SUCCESS;
}

EFI_STATUS HandleDatabase::LocateHandleBuffer(const Caller& caller, EFI_LOCATE_SEARCH_TYPE type,
                                              const EFI_GUID* protocol, void* key, UINTN* count,
                                              EFI_HANDLE** buffer) {
  // Both outputs are cleared after this check, so a later failure leaves a count of 0 and a NULL
  // buffer.
  if (!caller.Usable(count, sizeof(*count), "NoHandles") || !caller.Usable(buffer, sizeof(*buffer), "Buffer"))
    return EFI_INVALID_PARAMETER;
  *count = 0;
  *buffer = nullptr;
  std::vector<EFI_HANDLE> found;
  Registration* from = nullptr;
  EFI_STATUS status = Search(caller, type, protocol, key, found, &from);
  if (EFI_ERROR(status)) return status;
  const std::size_t bytes = found.size() * sizeof(EFI_HANDLE);
  // The caller owns this pool and frees it with FreePool. bytes is not 0 here, since Search turns
  // an empty result into EFI_NOT_FOUND.
  void* pool = platform_.memory().AllocatePoolFor(EfiBootServicesData, bytes, caller.name);
  if (pool == nullptr) return EFI_OUT_OF_RESOURCES;
  std::memcpy(pool, found.data(), bytes);
  *buffer = static_cast<EFI_HANDLE*>(pool);
  *count = found.size();
  // Done last, so that a failed allocation leaves the handle new for another try.
  if (from != nullptr) from->fresh.erase(from->fresh.begin());
  return EFI_SUCCESS;
}

EFI_STATUS HandleDatabase::LocateProtocol(const Caller& caller, const EFI_GUID* protocol, void* registration,
                                          void** interface) {
  if (!caller.Usable(protocol, sizeof(*protocol), "Protocol") ||
      !caller.Usable(interface, sizeof(*interface), "Interface"))
    return EFI_INVALID_PARAMETER;
  *interface = nullptr;
  // Without a registration the first usable instance is returned, and repeated calls can give the
  // same one; with a registration, calls step through the new instances.
  if (registration == nullptr) {
    const Interface* first = First(*protocol, caller.name);
    if (first == nullptr) return EFI_NOT_FOUND;
    *interface = first->interface;
    return EFI_SUCCESS;
  }
  Registration* r = FindRegistration(registration);
  if (r == nullptr) {
    caller.Fault("Registration " + HexText(registration) + " is not a registration RegisterProtocolNotify returned");
    return EFI_INVALID_PARAMETER;
  }
  // The fresh handles were collected for the registration's own GUID, so a search for another
  // protocol in that list would have no meaning.
  if (r->protocol != *protocol) {
    caller.Fault("Registration was made for " + ProtocolName(r->protocol) + ", not " + ProtocolName(*protocol));
    return EFI_INVALID_PARAMETER;
  }
  // The next new instance since the registration, each one once.
  while (!r->fresh.empty()) {
    EFI_HANDLE h = r->fresh.front();
    // Removed before it is examined: a handle that has vanished, lost the protocol or holds a
    // dangling interface is used up as well. The list shrinks on each pass, so the loop ends.
    r->fresh.erase(r->fresh.begin());
    const Handle* target = FindHandle(h);
    if (target == nullptr) continue;
    if (const Interface* i = FindInterface(*target, *protocol); i != nullptr && !Dangling(caller.name, *i)) {
      *interface = i->interface;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// --- Opening protocols -----------------------------------------------------------------

EFI_STATUS HandleDatabase::OpenProtocol(const Caller& caller, EFI_HANDLE handle, const EFI_GUID* protocol,
                                        void** interface, EFI_HANDLE agent, EFI_HANDLE controller,
                                        UINT32 attributes) {
  if (!caller.Usable(protocol, sizeof(*protocol), "Protocol")) return EFI_INVALID_PARAMETER;
  // TEST_PROTOCOL returns nothing through Interface, which may then be NULL; in the other modes it
  // is cleared first, so an error after that leaves NULL behind.
  const bool test = attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
  if (!test) {
    if (!caller.Usable(interface, sizeof(*interface), "Interface")) return EFI_INVALID_PARAMETER;
    *interface = nullptr;
  }
  Handle* target = FindHandle(handle);
  if (target == nullptr) {
    caller.Fault(HandleText(handle) + " is not a handle");
    return EFI_INVALID_PARAMETER;
  }
  bool needs_agent = false, needs_controller = false;
  // Compares the whole value and not single bits, so BY_DRIVER with EXCLUSIVE is the one
  // combination accepted; BY_DRIVER with GET_PROTOCOL, for example, ends in default.
  switch (attributes) {
    case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
    case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
      break;
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
      needs_agent = needs_controller = true;
      if (handle == controller) {
        caller.Fault("BY_CHILD_CONTROLLER with Handle equal to ControllerHandle");
        return EFI_INVALID_PARAMETER;
      }
      break;
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
    case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
      needs_agent = needs_controller = true;
      break;
    // An exclusive open may come from an application that manages no controller, so the agent
    // alone is required.
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
      needs_agent = true;
      break;
    default:
      caller.Fault("Attributes " + std::to_string(attributes) + " is not an open mode");
      return EFI_INVALID_PARAMETER;
  }
  if ((needs_agent && !IsHandle(agent)) || (needs_controller && !IsHandle(controller))) {
    caller.Fault(needs_agent && !IsHandle(agent) ? "AgentHandle " + HexText(agent) + " is not a handle"
                                                 : "ControllerHandle " + HexText(controller) + " is not a handle");
    return EFI_INVALID_PARAMETER;
  }
  // Looked up after the handles are checked, so a bad agent gives EFI_INVALID_PARAMETER even when
  // the protocol is absent. A dangling interface is answered like a missing one.
  Interface* i = FindInterface(*target, *protocol);
  if (i == nullptr) return EFI_UNSUPPORTED;
  if (Dangling(caller.name, *i)) return EFI_UNSUPPORTED;
  // A test leaves no open entry behind.
  if (test) return EFI_SUCCESS;
  if ((attributes & kDriverOpens) != 0) {
    // One driver at a time; with no driver model, a driver already holding
    // the interface is never asked to let go.
    for (const OpenEntry& o : i->opens) {
      // If agent A holds the interface BY_DRIVER, A asking for BY_DRIVER again gets
      // EFI_ALREADY_STARTED together with the interface. A asking for BY_DRIVER with EXCLUSIVE, or
      // another agent asking for either, gets EFI_ACCESS_DENIED.
      if ((o.attributes & kDriverOpens) == 0) continue;
      if (o.agent == agent && o.attributes == attributes) {
        *interface = i->interface;
        return EFI_ALREADY_STARTED;
      }
      return EFI_ACCESS_DENIED;
    }
  }
  // Equal opens are merged into one entry with a count. An open with a driver bit gets here when
  // no other is held, so its count stays 1.
  auto same = std::find_if(i->opens.begin(), i->opens.end(), [&](const OpenEntry& o) {
    return o.agent == agent && o.controller == controller && o.attributes == attributes;
  });
  if (same != i->opens.end()) {
    ++same->count;
  } else {
    i->opens.push_back({agent, controller, attributes, 1});
  }
  *interface = i->interface;
  return EFI_SUCCESS;
}

EFI_STATUS HandleDatabase::CloseProtocol(const Caller& caller, EFI_HANDLE handle, const EFI_GUID* protocol,
                                         EFI_HANDLE agent, EFI_HANDLE controller) {
  if (!caller.Usable(protocol, sizeof(*protocol), "Protocol")) return EFI_INVALID_PARAMETER;
  Handle* target = FindHandle(handle);
  // controller may be NULL, to match opens made without one; agent may not.
  if (target == nullptr || !IsHandle(agent) || (controller != nullptr && !IsHandle(controller))) {
    caller.Fault(target == nullptr ? HandleText(handle) + " is not a handle"
                 : !IsHandle(agent) ? "AgentHandle " + HexText(agent) + " is not a handle"
                                    : "ControllerHandle " + HexText(controller) + " is not a handle");
    return EFI_INVALID_PARAMETER;
  }
  Interface* i = FindInterface(*target, *protocol);
  if (i == nullptr) return EFI_NOT_FOUND;
  // Erases the pair's entries whatever their mode and count, so a single close undoes repeated
  // opens.
  const std::size_t removed = std::erase_if(
      i->opens, [&](const OpenEntry& o) { return o.agent == agent && o.controller == controller; });
  return removed == 0 ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS HandleDatabase::OpenProtocolInformation(const Caller& caller, EFI_HANDLE handle, const EFI_GUID* protocol,
                                                   EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** entries, UINTN* count) {
  if (!caller.Usable(protocol, sizeof(*protocol), "Protocol") ||
      !caller.Usable(entries, sizeof(*entries), "EntryBuffer") || !caller.Usable(count, sizeof(*count), "EntryCount"))
    return EFI_INVALID_PARAMETER;
  Handle* target = FindHandle(handle);
  if (target == nullptr) {
    caller.Fault(HandleText(handle) + " is not a handle");
    return EFI_INVALID_PARAMETER;
  }
  const Interface* i = FindInterface(*target, *protocol);
  if (i == nullptr) return EFI_NOT_FOUND;
  // A buffer even for no entries, so that the caller's FreePool is always right.
  const std::size_t n = i->opens.size();
  // With 24-byte entries, three opens take 72 bytes; no opens still take 24, and the count
  // returned is 0.
  const std::size_t bytes = std::max<std::size_t>(n, 1) * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY);
  auto* pool = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY*>(
      platform_.memory().AllocatePoolFor(EfiBootServicesData, bytes, caller.name));
  if (pool == nullptr) return EFI_OUT_OF_RESOURCES;
  for (std::size_t k = 0; k < n; ++k) {
    const OpenEntry& o = i->opens[k];
    // The entries are copies, so opens and closes made later do not show in a buffer already
    // handed out.
    const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY entry{o.agent, o.controller, o.attributes, o.count};
    std::memcpy(pool + k, &entry, sizeof(entry));
  }
  *entries = pool;
  *count = n;
  return EFI_SUCCESS;
}

EFI_STATUS HandleDatabase::ProtocolsPerHandle(const Caller& caller, EFI_HANDLE handle, EFI_GUID*** buffer,
                                              UINTN* count) {
  if (!caller.Usable(buffer, sizeof(*buffer), "ProtocolBuffer") ||
      !caller.Usable(count, sizeof(*count), "ProtocolBufferCount"))
    return EFI_INVALID_PARAMETER;
  const Handle* target = FindHandle(handle);
  if (target == nullptr) {
    caller.Fault(HandleText(handle) + " is not a handle");
    return EFI_INVALID_PARAMETER;
  }
  // The uninstall paths drop a handle that has lost its last protocol, so a handle found here has
  // at least one.
  const std::size_t n = target->protocols.size();
  auto* pool = static_cast<EFI_GUID**>(
      platform_.memory().AllocatePoolFor(EfiBootServicesData, n * sizeof(EFI_GUID*), caller.name));
  if (pool == nullptr) return EFI_OUT_OF_RESOURCES;
  for (std::size_t k = 0; k < n; ++k) {
    // The array belongs to the caller, but the GUIDs do not: the pointers lead to the interned
    // ones in guids_, which the handle table uses too. The caller frees the array and must not
    // write through them; the cast just fits the UEFI signature.
    EFI_GUID* guid = const_cast<EFI_GUID*>(target->protocols[k].protocol);
    std::memcpy(pool + k, &guid, sizeof(guid));
  }
  *buffer = pool;
  *count = n;
  return EFI_SUCCESS;
}

}  // namespace dxesim

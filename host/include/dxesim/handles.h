// The handle and protocol database and protocol notifications.
//
// Handles and registration keys are opaque values handed out here and looked
// up in tables; a value a driver passes in is never dereferenced, so an
// unknown handle is a recorded fault and EFI_INVALID_PARAMETER. A handle
// exists while it carries at least one protocol. Handles are listed in the
// order they were created, protocols on a handle in the order they were
// installed.
//
// ConnectController asks the drivers of the EFI_DRIVER_BINDING_PROTOCOL
// instances in the UEFI order: the caller's DriverImageHandle list, then
// the controller's EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL list, then every
// other binding by Version, highest first; each whose Supported agrees is
// started. LocateDevicePath finds the handle with the protocol whose device
// path is the longest leading part of the path given.
//
// RegisterProtocolNotify: each later installation (or reinstallation) of the
// protocol signals the registered event and adds the handle to the
// registration's list of new handles, which LocateHandle(ByRegisterNotify)
// and LocateProtocol(Registration) hand out one at a time, each handle once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "dxesim/platform.h"

namespace dxesim {

struct HandleServices;

struct InstallRecord {
  EFI_GUID protocol;
  EFI_HANDLE handle;
  std::string owner;       // image (or "platform") that installed the interface
  bool removed;            // uninstalled, or replaced by ReinstallProtocolInterface
  std::string removed_by;
  std::uint64_t time = 0;  // simulated time of the installation
};

class HandleDatabase {
 public:
  explicit HandleDatabase(Platform& platform);
  ~HandleDatabase();
  HandleDatabase(const HandleDatabase&) = delete;
  HandleDatabase& operator=(const HandleDatabase&) = delete;
  // Puts this subsystem's services into the boot services table.
  void FillBootServices(EFI_BOOT_SERVICES& bs);

  // --- Host interface ---------------------------------------------------------
  // InstallProtocolInterface for the platform's own protocols and the other
  // drivers' stand-ins (*handle null: a new handle). Notifications run as for
  // a driver's installation. Returns the UEFI status; records no fault.
  EFI_STATUS Install(EFI_HANDLE* handle, const EFI_GUID& protocol, void* interface, const std::string& owner);
  EFI_STATUS Uninstall(EFI_HANDLE handle, const EFI_GUID& protocol, void* interface, const std::string& caller);
  // The interface on the first handle that has the protocol, or nullptr.
  void* Locate(const EFI_GUID& protocol) const;
  bool IsHandle(EFI_HANDLE h) const;
  // Whether `interface` is installed as `protocol` on some handle: how a
  // stand-in's protocol member tells its own This from any other pointer
  // without reading through it.
  bool HasInterface(const EFI_GUID& protocol, const void* interface) const;
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID& protocol) const;
  // The images (or "platform") whose events are registered for installations
  // of `protocol` and still open, in registration order.
  std::vector<std::string> NotifyOwners(const EFI_GUID& protocol) const;
  // Every installation so far, in order, for the boot summary.
  const std::vector<InstallRecord>& Installs() const { return installs_; }

  // Registry form, upper case: "5B1B31A1-9562-11D2-8E3F-00A0C969723B".
  static std::string GuidText(const EFI_GUID& guid);
  // The name of a known protocol, event group or table GUID, else its text.
  static std::string ProtocolName(const EFI_GUID& guid);
  // Adds (or renames) a GUID in the name table ProtocolName reads.
  static void RegisterGuidName(const EFI_GUID& guid, std::string name);

 private:
  friend struct HandleServices;
  friend class EventCore;

  struct OpenEntry {
    EFI_HANDLE agent;
    EFI_HANDLE controller;
    UINT32 attributes;
    UINT32 count;
  };
  struct Interface {
    const EFI_GUID* protocol;  // interned: stable for ProtocolsPerHandle buffers
    void* interface;
    std::size_t record;  // index into installs_
    std::vector<OpenEntry> opens;
  };
  struct Handle {
    std::vector<Interface> protocols;
  };
  struct Registration {
    EFI_GUID protocol;
    EFI_EVENT event;
    std::string owner;
    // Handles not yet handed out, oldest first (a few at most: a vector,
    // which an empty registration does not allocate, unlike a deque).
    std::vector<EFI_HANDLE> fresh;
  };
  // Reports misuse for the service being run; the host interface reports none.
  struct Caller {
    Platform& platform;
    const std::string& name;  // the image registry's or the host caller's string, which outlives the call
    const char* service;
    bool faults;
    // The driver's call, whose pointer arguments are checked before use;
    // null for the host interface, whose arguments are the host's own.
    const ServiceCall* call = nullptr;
    void Fault(const std::string& message) const;
    // ServiceCall::Usable for a driver's call; true for the host interface.
    bool Usable(const void* pointer, std::size_t size, const char* argument) const;
  };
  // A registration whose event is to be signalled once a change is complete.
  struct PendingNotify {
    EFI_EVENT event;
    EFI_GUID protocol;
  };

  static EFI_HANDLE HandleValue(std::uint64_t id);
  static void* RegistrationValue(std::uint64_t id);
  Handle* FindHandle(EFI_HANDLE h);
  const Handle* FindHandle(EFI_HANDLE h) const;
  Registration* FindRegistration(void* key);
  static Interface* FindInterface(Handle& handle, const EFI_GUID& protocol);
  static const Interface* FindInterface(const Handle& handle, const EFI_GUID& protocol);
  const EFI_GUID* Intern(const EFI_GUID& guid);
  std::string HandleText(EFI_HANDLE h) const;

  // Service bodies.
  // Installs one interface without notifying anyone (see NoteInstallation).
  EFI_STATUS InstallOne(const Caller& caller, EFI_HANDLE* handle, const EFI_GUID& protocol, void* interface);
  // Removes one interface (a copy goes to `removed` when given) and leaves an
  // emptied handle in place (see DropIfEmpty).
  EFI_STATUS UninstallOne(const Caller& caller, EFI_HANDLE handle, const EFI_GUID& protocol, void* interface,
                          Interface* removed);
  // The first installed instance of a protocol, by handle order, passing
  // over interfaces in unloaded images (see Dangling).
  const Interface* First(const EFI_GUID& protocol, const std::string& reader) const;
  // Whether an interface lies in an image unloaded after its start failed;
  // records the fault, naming the image, when it does.
  bool Dangling(const std::string& reader, const Interface& i) const;
  EFI_STATUS Reinstall(const Caller& caller, EFI_HANDLE handle, const EFI_GUID* protocol, void* old_interface,
                       void* new_interface);
  EFI_STATUS RegisterNotify(const Caller& caller, const EFI_GUID* protocol, EFI_EVENT event, void** registration);
  EFI_STATUS Search(const Caller& caller, EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, void* key,
                    std::vector<EFI_HANDLE>& found, Registration** consumed_from);
  EFI_STATUS LocateHandle(const Caller& caller, EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, void* key,
                          UINTN* buffer_size, EFI_HANDLE* buffer);
  EFI_STATUS LocateHandleBuffer(const Caller& caller, EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol,
                                void* key, UINTN* count, EFI_HANDLE** buffer);
  EFI_STATUS LocateProtocol(const Caller& caller, const EFI_GUID* protocol, void* registration, void** interface);
  EFI_STATUS OpenProtocol(const Caller& caller, EFI_HANDLE handle, const EFI_GUID* protocol, void** interface,
                          EFI_HANDLE agent, EFI_HANDLE controller, UINT32 attributes);
  EFI_STATUS CloseProtocol(const Caller& caller, EFI_HANDLE handle, const EFI_GUID* protocol, EFI_HANDLE agent,
                           EFI_HANDLE controller);
  EFI_STATUS OpenProtocolInformation(const Caller& caller, EFI_HANDLE handle, const EFI_GUID* protocol,
                                     EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** entries, UINTN* count);
  EFI_STATUS ProtocolsPerHandle(const Caller& caller, EFI_HANDLE handle, EFI_GUID*** buffer, UINTN* count);
  // InstallMultipleProtocolInterfaces / UninstallMultipleProtocolInterfaces
  // with the (GUID, interface) pairs read from the argument list.
  EFI_STATUS InstallMultiple(const Caller& caller, EFI_HANDLE* handle,
                             const std::vector<std::pair<const EFI_GUID*, void*>>& pairs);
  EFI_STATUS UninstallMultiple(const Caller& caller, EFI_HANDLE handle,
                               const std::vector<std::pair<const EFI_GUID*, void*>>& pairs);
  // Whether another handle already has a device path equal to `path`.
  bool DevicePathInstalled(const void* path) const;
  // Bytes of a device path up to and including its end node; 0 when it is
  // malformed or not all in memory its owner may hand over.
  std::size_t DevicePathLength(const void* path) const;

  // ConnectController and LocateDevicePath (driver_connection.cpp).
  EFI_STATUS Connect(const Caller& caller, EFI_HANDLE controller, EFI_HANDLE* driver_images,
                     EFI_DEVICE_PATH_PROTOCOL* remaining, bool recursive);
  EFI_STATUS LocatePath(const Caller& caller, const EFI_GUID& protocol, EFI_DEVICE_PATH_PROTOCOL** path,
                        EFI_HANDLE* device);

  // Queues the handle on every registration for the protocol and notes the
  // events to signal.
  void NoteInstallation(EFI_HANDLE handle, const EFI_GUID& protocol, std::vector<PendingNotify>& notify);
  void SignalNotifications(const std::string& caller, const std::vector<PendingNotify>& notify);
  // Drops a handle that carries no protocol any more.
  void DropIfEmpty(EFI_HANDLE handle);
  // Ends the registrations made with a closed event.
  void ForgetEvent(EFI_EVENT event);

  Platform& platform_;
  std::map<std::uint64_t, Handle> handles_;  // by id, creation order
  std::uint64_t next_handle_ = 1;
  std::map<std::uint64_t, Registration> registrations_;
  std::uint64_t next_registration_ = 1;
  std::vector<InstallRecord> installs_;
  // What a boot of a board usually reaches, reserved up front: room for the
  // records of its installations, and for a handle's protocols.
  static constexpr std::size_t kInstallRecords = 128;
  static constexpr std::size_t kProtocolsPerHandle = 4;
  std::deque<EFI_GUID> guids_;  // interned protocol GUIDs
};

// The same as HandleDatabase::RegisterGuidName.
inline void RegisterGuidName(const EFI_GUID& guid, std::string name) {
  HandleDatabase::RegisterGuidName(guid, std::move(name));
}

}  // namespace dxesim

/*
 * Takes firmware requests to lock variables and passes them to the variable store, which does the
 * enforcing. RequestToLock checks the instance, the GUID and the name, registers the lock, and
 * logs the request with its caller. The log feeds a report section that InstallVariableLock
 * registers. Only requests that pass the checks are logged; the others show up as faults.
 */
#include "dxesim/standins/variable_lock.h"

#include "dxesim/guid_text.h"
#include "dxesim/handles.h"
#include "dxesim/report_sections.h"
#include "dxesim/standins/keep_alive.h"
#include "dxesim/variables.h"

namespace dxesim::standins {

struct VariableLockServices {
  static EFI_STATUS EFIAPI RequestToLock(VARIABLE_LOCK_REQUEST_PROTOCOL* This, const CHAR16* VariableName,
                                         const EFI_GUID* VendorGuid) {
    ServiceCall call("VARIABLE_LOCK_REQUEST_PROTOCOL.RequestToLock", __builtin_return_address(0));
    if (This == nullptr || !call.platform.handles().HasInterface(VARIABLE_LOCK_REQUEST_PROTOCOL_GUID, This)) {
      call.Fault("This is not an installed VARIABLE_LOCK_REQUEST_PROTOCOL instance");
      return EFI_INVALID_PARAMETER;
    }
    VariableLock* self = reinterpret_cast<VariableLock::Instance*>(This)->self;
    if (VariableName == nullptr || !call.Usable(VendorGuid, sizeof(*VendorGuid), "VendorGuid")) {
      if (VariableName == nullptr) call.Fault("VariableName is NULL");
      return EFI_INVALID_PARAMETER;
    }
    // The name is read no further than the memory the caller may hand over.
    std::u16string name;
    constexpr std::size_t kMaxNameChars = VariableStore::kMaxNameChars;
    // The memory check goes one character at a time, because the name's length is not known until
    // its terminator is found. A name that ends just before unusable memory is therefore still
    // accepted.
    for (std::size_t i = 0;; ++i) {
      // The terminator must lie within the first kMaxNameChars characters, so the longest name has
      // one character fewer.
      if (i == kMaxNameChars || !call.Usable(VariableName + i, sizeof(CHAR16), "VariableName")) {
        if (i == kMaxNameChars) call.Fault("VariableName has no terminator");
        return EFI_INVALID_PARAMETER;
      }
      if (VariableName[i] == u'\0') break;
      name += VariableName[i];
    }
    if (name.empty()) {
      call.Fault("empty VariableName");
      return EFI_INVALID_PARAMETER;
    }
    // The variable need not exist yet. The store acts on the lock only once EndOfDxe has been
    // called, so writes before that still go through.
    call.platform.variables().Lock(name, *VendorGuid);
    self->requests_.push_back({call.caller, name, *VendorGuid, EFI_SUCCESS});
    return EFI_SUCCESS;
  }
};

VariableLock::VariableLock() {
  instance_.protocol.RequestToLock = &VariableLockServices::RequestToLock;
  instance_.self = this;
}

VariableLock& InstallVariableLock(Platform& platform) {
  auto& lock = KeepWithPlatform(platform, std::make_unique<VariableLock>());
  platform.handles().Install(&lock.handle_, VARIABLE_LOCK_REQUEST_PROTOCOL_GUID, lock.protocol(), "platform");
  // "locked": whether the variable service now refuses writes of it.
  AddReportSection(platform, "variable_lock_requests", [&lock, &platform] {
    // Runs when the report is made, not at install, so it sees the requests logged by then. It
    // holds references, so the lock and the platform must outlive the section.
    nlohmann::json requests = nlohmann::json::array();
    for (const VariableLock::Request& r : lock.requests())
      requests.push_back({{"name", VariableNameToUtf8(r.name)}, {"guid", FormatGuid(r.guid)}, {"by", r.by},
                          {"locked", platform.variables().IsLocked(r.name, r.guid)}});
    return requests;
  });
  return lock;
}

}  // namespace dxesim::standins

// Stand-in for the variable service's VARIABLE_LOCK_REQUEST_PROTOCOL: each
// request is recorded and handed to the platform's variable store, which
// from the end of DXE refuses writes of a locked variable with
// EFI_WRITE_PROTECTED (a request made later takes effect at once).
#pragma once

#include <string>
#include <vector>

#include "dxesim/platform.h"
#include "uefi/protocols/variable_lock_request.h"

namespace dxesim::standins {

class VariableLock {
 public:
  struct Request {
    std::string by;  // calling image
    std::u16string name;
    EFI_GUID guid;
    EFI_STATUS status;
  };

  VariableLock();
  VariableLock(const VariableLock&) = delete;
  VariableLock& operator=(const VariableLock&) = delete;

  VARIABLE_LOCK_REQUEST_PROTOCOL* protocol() { return &instance_.protocol; }
  EFI_HANDLE handle() const { return handle_; }
  const std::vector<Request>& requests() const { return requests_; }

 private:
  friend struct VariableLockServices;
  friend VariableLock& InstallVariableLock(Platform&);
  struct Instance {
    VARIABLE_LOCK_REQUEST_PROTOCOL protocol;
    VariableLock* self;
  };
  Instance instance_{};
  EFI_HANDLE handle_ = nullptr;
  std::vector<Request> requests_;
};

// Installs the protocol on a new handle (protocol notifications run).
VariableLock& InstallVariableLock(Platform& platform);

}  // namespace dxesim::standins

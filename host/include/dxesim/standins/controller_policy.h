// Stand-in for a platform driver's CONTROLLER_POLICY_PROTOCOL: an empty
// controller list that the south bridge fills with its entries.
#pragma once

#include <cstdint>

#include "dxesim/platform.h"
#include "uefi/protocols/controller_policy.h"

namespace dxesim::standins {

class ControllerPolicy {
 public:
  ControllerPolicy() = default;
  ControllerPolicy(const ControllerPolicy&) = delete;
  ControllerPolicy& operator=(const ControllerPolicy&) = delete;

  CONTROLLER_POLICY_PROTOCOL* protocol() { return &protocol_; }

 private:
  friend ControllerPolicy& InstallControllerPolicy(Platform&);
  CONTROLLER_POLICY_PROTOCOL protocol_{};
  EFI_HANDLE handle_ = nullptr;
};

ControllerPolicy& InstallControllerPolicy(Platform& platform);
ControllerPolicy* FindControllerPolicy(Platform& platform);

}  // namespace dxesim::standins

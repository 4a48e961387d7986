/*
 * Creates a controller policy, keeps it findable by type and registers its protocol, so that later
 * code can fetch the same object given just the platform.
 */
#include "dxesim/standins/controller_policy.h"

#include "dxesim/handles.h"
#include "dxesim/standins/keep_alive.h"

namespace dxesim::standins {

ControllerPolicy& InstallControllerPolicy(Platform& platform) {
  auto& policy = KeepFindable(platform, std::make_unique<ControllerPolicy>());
  platform.handles().Install(&policy.handle_, CONTROLLER_POLICY_PROTOCOL_GUID, policy.protocol(), "platform");
  return policy;
}

ControllerPolicy* FindControllerPolicy(Platform& platform) { return FindKept<ControllerPolicy>(platform); }

}  // namespace dxesim::standins

/*
 * Installs a protocol whose interface is just a table of pointers to one stub, so that looking it
 * up by GUID succeeds while calling a member through the table raises a fault and returns
 * EFI_UNSUPPORTED.
 */
#include "dxesim/standins/presence_protocol.h"

#include "dxesim/handles.h"
#include "dxesim/standins/keep_alive.h"

namespace dxesim::standins {
namespace {

EFI_STATUS EFIAPI UnprovidedMember() {
  ServiceCall call("presence-only protocol", __builtin_return_address(0));
  call.Fault("called a member of a protocol the board provides only for its presence");
  return EFI_UNSUPPORTED;
}

}  // namespace

PresenceProtocol& InstallPresenceProtocol(Platform& platform, const EFI_GUID& protocol) {
  auto& instance = KeepWithPlatform(platform, std::make_unique<PresenceProtocol>());
  instance.slots.fill(&UnprovidedMember);
  platform.handles().Install(&instance.handle, protocol, instance.slots.data(), "platform");
  return instance;
}

}  // namespace dxesim::standins

/*
 * Runs an installation callback at a chosen point of the boot: at once, after the drivers have
 * started, or when an event group is signaled. The event case keeps the callback with the platform
 * until the notification function runs it.
 */
#include "dxesim/standins/install_phase.h"

#include <memory>

#include "dxesim/boot.h"

#include "dxesim/standins/keep_alive.h"
#include "uefi/event_groups.h"

namespace dxesim::standins {
namespace {

struct GroupInstall {
  // Held here because the event carries just a raw context pointer.
  std::function<void(Platform&)> install;
  EFI_EVENT event = nullptr;
};

VOID EFIAPI RunGroupInstall(EFI_EVENT Event, VOID* Context) {
  auto* pending = static_cast<GroupInstall*>(Context);
  Platform& platform = Platform::Current();
  // Closed before the callback runs, so a later signal of the group cannot install a second time.
  platform.BootServices()->CloseEvent(Event);
  pending->install(platform);
}

}  // namespace

// Matching is exact and case-sensitive; an unknown name gives an empty result rather than a
// default phase.
std::optional<InstallPhase> ParseInstallPhase(const std::string& name) {
  if (name == "start") return InstallPhase::kBeforeDrivers;
  if (name == "late") return InstallPhase::kAfterDrivers;
  if (name == "end_of_dxe") return InstallPhase::kEndOfDxe;
  if (name == "ready_to_boot") return InstallPhase::kReadyToBoot;
  return std::nullopt;
}

void InstallAtPhase(Platform& platform, BootOptions* options, InstallPhase phase,
                    std::function<void(Platform&)> install) {
  switch (phase) {
    case InstallPhase::kBeforeDrivers:
      install(platform);
      return;
    case InstallPhase::kAfterDrivers:
      // Without boot options there is no list to defer to, so the callback runs immediately.
      if (options == nullptr) {
        install(platform);
      } else {
        options->after_start.push_back(std::move(install));
      }
      return;
    case InstallPhase::kEndOfDxe:
    case InstallPhase::kReadyToBoot: {
      // The record must outlive this call, since the event refers to it when it fires.
      auto& pending = KeepWithPlatform(platform, std::make_unique<GroupInstall>(GroupInstall{std::move(install)}));
      const EFI_GUID& group =
          phase == InstallPhase::kEndOfDxe ? EFI_END_OF_DXE_EVENT_GROUP_GUID : EFI_EVENT_GROUP_READY_TO_BOOT;
      platform.BootServices()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &RunGroupInstall, &pending, &group,
                                             &pending.event);
      return;
    }
  }
}

}  // namespace dxesim::standins

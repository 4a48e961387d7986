// When a board's stand-in appears: before the drivers start, once they have
// all started, or in the end-of-DXE or ready-to-boot notifications, as the
// firmware driver it stands in for would.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "dxesim/platform.h"

namespace dxesim {
struct BootOptions;
}  // namespace dxesim

namespace dxesim::standins {

enum class InstallPhase { kBeforeDrivers, kAfterDrivers, kEndOfDxe, kReadyToBoot };

// "start", "late", "end_of_dxe" or "ready_to_boot"; nullopt for anything else.
std::optional<InstallPhase> ParseInstallPhase(const std::string& name);

// Runs `install` at `phase`: at once for kBeforeDrivers; in
// options->after_start for kAfterDrivers (at once when there are no
// options); for the two groups in a TPL_CALLBACK notification of the group,
// which closes itself after its one run.
void InstallAtPhase(Platform& platform, BootOptions* options, InstallPhase phase,
                    std::function<void(Platform&)> install);

}  // namespace dxesim::standins

#include "dxesim/boot.h"
#include "dxesim/events.h"
#include "dxesim/images.h"
#include "dxesim/memory.h"
#include "dxesim/reset.h"
#include "dxesim/variables.h"
#include "uefi/event_groups.h"

namespace dxesim {
namespace {

// Runs one phase; a reset inside it ends the boot.
template <typename Step>
bool RunPhase(BootOutcome& outcome, const std::string& phase, Step step) {
  outcome.phases.push_back(phase);
  try {
    step();
  } catch (const ResetException&) {
    outcome.reset = true;
    outcome.reset_in = phase;
    return false;
  }
  return true;
}

}  // namespace

BootOutcome RunBoot(Platform& platform, const BootOptions& options) {
  BootOutcome outcome;
  ImageRegistry& images = platform.images();
  for (const std::string& name : options.order) {
    ImageOutcome image{name};
    int index = -1;
    try {
      index = images.LoadByName(name);
    } catch (const ResetException&) {
      // Installing the image handle ran the protocol notifications of the
      // images started before, and one of them reset the machine: the boot
      // ends in this image's load, which is recorded as its phase.
      image.loaded = true;
      outcome.images.push_back(image);
      outcome.phases.push_back("load " + name);
      outcome.reset = true;
      outcome.reset_in = outcome.phases.back();
      outcome.succeeded = platform.faults().empty();
      return outcome;
    }
    image.loaded = index >= 0;
    outcome.images.push_back(image);
    if (!image.loaded) continue;
    ImageOutcome& recorded = outcome.images.back();
    bool carry_on = RunPhase(outcome, "start " + name, [&] {
      recorded.started = true;
      recorded.status = images.Start(index);
    });
    if (!carry_on) {
      recorded.status = images.image(index).start_status;
      outcome.succeeded = platform.faults().empty();
      return outcome;
    }
  }
  for (const auto& step : options.after_start) {
    if (!RunPhase(outcome, "late firmware drivers", [&] { step(platform); })) {
      outcome.succeeded = platform.faults().empty();
      return outcome;
    }
  }
  EventCore& events = platform.events();
  bool carry_on = RunPhase(outcome, "end of DXE",
                           [&] {
                             events.SignalGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);
                             // Variable locks requested so far take effect now.
                             platform.variables().EndOfDxe();
                           }) &&
                  RunPhase(outcome, "ready to boot", [&] {
                    for (unsigned attempt = 0; attempt < options.ready_to_boot_count; ++attempt)
                      events.SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
                  });
  if (carry_on && options.legacy_boot) {
    carry_on = RunPhase(outcome, "legacy boot", [&] { events.SignalGroup(EFI_EVENT_LEGACY_BOOT_GUID); });
  }
  if (carry_on && options.exit_boot_services) {
    RunPhase(outcome, "exit boot services", [&] {
      EFI_HANDLE boot_manager = images.images().empty() ? nullptr : images.images().front().handle;
      events.ExitBootServices(boot_manager, platform.memory().MapKey());
    });
  }
  outcome.succeeded = platform.faults().empty();
  return outcome;
}

}  // namespace dxesim

#include "dxesim/boot.h"
#include "dxesim/boot_manager_watchdog.h"
#include "dxesim/events.h"
#include "dxesim/images.h"
#include "dxesim/memory.h"
#include "dxesim/reset.h"
#include "dxesim/s3_resume.h"
#include "dxesim/variables.h"
#include "uefi/event_groups.h"

namespace dxesim {
namespace {

constexpr std::uint64_t kTicksPerMicrosecond = 10;  // the clock counts 100 ns units
constexpr std::uint64_t kTicksPerSecond = 1'000'000 * kTicksPerMicrosecond;

// Marks a phase on the platform and in the outcome, and lets its simulated
// time pass once its work is done (timers armed in it fire as it passes).
class PhaseClock {
 public:
  PhaseClock(Platform& platform, BootOutcome& outcome) : platform_(platform), outcome_(outcome) {}
  void Begin(const std::string& phase) {
    platform_.SetPhase(phase);
    outcome_.phase_times.push_back({phase, platform_.Now(), platform_.Now()});
  }
  void Wait(std::uint64_t ticks) { platform_.events().AdvanceClock(ticks); }
  void End(std::uint64_t microseconds) {
    platform_.events().AdvanceClock(microseconds * kTicksPerMicrosecond);
    outcome_.phase_times.back().end = platform_.Now();
  }
  // A reset ends the phase where it happened.
  void Stop() { outcome_.phase_times.back().end = platform_.Now(); }
  // The phase after which the boot hangs (BootOptions::hang_after).
  std::string hang_after;

 private:
  Platform& platform_;
  BootOutcome& outcome_;
};

// The boot stands still after `phase`: only a timer (the watchdog's) can end
// it. False when a reset did.
bool Hang(PhaseClock& clock, BootOutcome& outcome, const std::string& phase) {
  const std::string hang = "hang after " + phase;
  outcome.phases.push_back(hang);
  clock.Begin(hang);
  try {
    clock.Wait(kHangSeconds * kTicksPerSecond);
    clock.End(0);
  } catch (const ResetException&) {
    clock.Stop();
    outcome.reset = true;
    outcome.reset_in = hang;
    return false;
  }
  return true;
}

// Runs one phase; a reset inside it ends the boot.
template <typename Step>
bool RunPhase(PhaseClock& clock, BootOutcome& outcome, const std::string& phase, std::uint64_t microseconds,
              Step step) {
  outcome.phases.push_back(phase);
  clock.Begin(phase);
  try {
    step();
    clock.End(microseconds);
  } catch (const ResetException&) {
    clock.Stop();
    outcome.reset = true;
    outcome.reset_in = phase;
    return false;
  }
  return phase != clock.hang_after || Hang(clock, outcome, phase);
}

}  // namespace

BootOutcome RunBoot(Platform& platform, const BootOptions& options) {
  BootOutcome outcome;
  platform.events().SetSameTplOrderReversed(options.reverse_same_tpl_order);
  PhaseClock clock(platform, outcome);
  clock.hang_after = options.hang_after;
  const BoardTiming& timing = options.timing;
  ImageRegistry& images = platform.images();
  for (const std::string& name : options.order) {
    ImageOutcome image{name};
    int index = -1;
    clock.Begin("load " + name);
    try {
      index = images.LoadByName(name);
      clock.End(timing.load_image_us);
    } catch (const ResetException&) {
      clock.Stop();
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
    bool carry_on = RunPhase(clock, outcome, "start " + name, timing.start_image_us, [&] {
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
    if (!RunPhase(clock, outcome, "late firmware drivers", timing.late_drivers_us, [&] { step(platform); })) {
      outcome.succeeded = platform.faults().empty();
      return outcome;
    }
  }
  EventCore& events = platform.events();
  bool carry_on = RunPhase(clock, outcome, "end of DXE", timing.end_of_dxe_us,
                           [&] {
                             events.SignalGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);
                             // Variable locks requested so far take effect now.
                             platform.variables().EndOfDxe();
                           }) &&
                  RunPhase(clock, outcome, "ready to boot", timing.ready_to_boot_us, [&] {
                    // The boot manager arms its watchdog before it boots.
                    ArmBootManagerWatchdog(platform);
                    for (unsigned attempt = 0; attempt < options.ready_to_boot_count; ++attempt)
                      events.SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
                  });
  if (carry_on && options.legacy_boot) {
    carry_on = RunPhase(clock, outcome, "legacy boot", timing.legacy_boot_us,
                        [&] { events.SignalGroup(EFI_EVENT_LEGACY_BOOT_GUID); });
  }
  if (carry_on && options.exit_boot_services) {
    carry_on = RunPhase(clock, outcome, "exit boot services", timing.exit_boot_services_us, [&] {
      EFI_HANDLE boot_manager = images.images().empty() ? nullptr : images.images().front().handle;
      // No watchdog once boot services end.
      DisarmBootManagerWatchdog(platform);
      events.ExitBootServices(boot_manager, platform.memory().MapKey());
    });
  }
  if (carry_on && options.s3_resume) RunPhase(clock, outcome, "S3 resume", 0, [&] { SimulateS3Resume(platform); });
  outcome.succeeded = platform.faults().empty();
  return outcome;
}

}  // namespace dxesim

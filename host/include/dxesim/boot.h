// The boot sequencer: puts a board on the platform, loads the three driver
// images in a chosen order, starts them, then signals end of DXE, ready to
// boot, legacy boot (when asked) and exit boot services, as the DXE and BDS
// phases do. A reset ends the boot where it happens.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "dxesim/board.h"
#include "dxesim/platform.h"

namespace dxesim {

inline const std::vector<std::string> kDefaultImageOrder = {"acpi_manager", "southbridge_init", "northbridge_init"};

struct BootOptions {
  std::vector<std::string> order = kDefaultImageOrder;
  bool legacy_boot = false;
  bool exit_boot_services = true;
  // After exit boot services: suspend to S3 and resume, replaying the boot
  // script (dxesim/s3_resume.h).
  bool s3_resume = false;
  // After the phase of this name the boot stands still for
  // kHangSeconds (dxesim/boot_manager_watchdog.h): long enough for an armed
  // watchdog to expire. Empty: no hang.
  std::string hang_after;
  // Run once every image has started, before end of DXE: firmware drivers
  // the dispatcher starts after ours (e.g. a late CPU architectural protocol).
  std::vector<std::function<void(Platform&)>> after_start;
  // How many times the ready-to-boot group is signalled (once per boot
  // attempt: a boot option that fails and the next one tried).
  unsigned ready_to_boot_count = 1;
  // Simulated time each phase takes (the board's [timing]).
  BoardTiming timing;
  // Notifications of one TPL run newest first (EventCore::SetSameTplOrderReversed).
  bool reverse_same_tpl_order = false;
};

// One phase of a boot and its simulated time, in 100 ns units from the
// platform's start.
struct PhaseTime {
  std::string phase;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

struct ImageOutcome {
  std::string name;
  bool loaded = false;
  bool started = false;
  EFI_STATUS status = EFI_NOT_STARTED;
};

struct BootOutcome {
  std::vector<ImageOutcome> images;
  std::vector<std::string> phases;  // the boot phases reached, in order
  std::vector<PhaseTime> phase_times;  // the same, with their simulated times
  bool reset = false;               // the boot ended in ResetSystem
  std::string reset_in;             // the phase the reset happened in
  // True when the boot ran to its end (or to a reset) with no platform fault.
  bool succeeded = false;
};

// Configures the platform's hardware, variables and firmware stand-ins from
// the board description; what the board installs late goes into
// options->after_start (when options is given). Throws std::runtime_error
// when a board file is missing.
void ApplyBoard(Platform& platform, const Board& board, BootOptions* options = nullptr);

// Runs one boot on a platform that ApplyBoard prepared.
BootOutcome RunBoot(Platform& platform, const BootOptions& options);

}  // namespace dxesim

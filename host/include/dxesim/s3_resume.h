// A simulated suspend to S3 and resume: the chipset loses its volatile
// state, the boot script the drivers recorded (EFI_S3_SAVE_STATE_PROTOCOL)
// is replayed against the hardware model in order, and every register the
// script writes is compared, one by one, with what it held at suspend.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "dxesim/platform.h"

namespace dxesim {

struct S3ResumeCheck {
  std::size_t entry;           // index in the boot script
  std::string target;          // "port 0x43", "PCI 0/31/4 0x10", "memory 0x..."
  std::string saved;           // the value the script writes there
  // A chipset port: the device state the write programs, when the machine
  // suspended and after the replay; restored when they are equal. Any other
  // register: its value read back, restored when it reads as saved.
  std::string at_suspend;
  std::string after_resume;
  bool restored;
};

struct S3ResumeReport {
  std::size_t replayed = 0;    // boot-script entries run
  std::vector<S3ResumeCheck> checks;
  bool all_restored() const;
};

// Runs the resume. Without a save-state stand-in (or with an empty script)
// nothing is replayed. The report is kept with the platform for the boot
// summary (FindS3ResumeReport).
const S3ResumeReport& SimulateS3Resume(Platform& platform);
const S3ResumeReport* FindS3ResumeReport(Platform& platform);

}  // namespace dxesim

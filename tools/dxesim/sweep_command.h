// `dxesim sweep [--board DIR] [--jobs N] [--no-types | --types-only]`: the
// allocation-failure sweep of one board, printed as a short table per image.
#pragma once

#include <string>
#include <vector>

namespace dxesim {

// args are the words after "sweep". Returns the process exit status: 0 when
// every case ended in an allowed outcome.
int RunSweepCommand(const std::vector<std::string>& args);

}  // namespace dxesim

// Runs an outside program (iasl, for one) with an argument vector, never
// through a shell, so that no path or name in the arguments can change what
// runs.
#pragma once

#include <string>
#include <vector>

namespace dxesim {

struct ProgramResult {
  bool started = false;  // false when the program could not be run at all
  int exit_code = -1;    // the exit status when it ran to its end
  std::string output;    // what it wrote to standard output and standard error
};

// Runs args[0] (looked up on PATH) with the rest as its arguments and waits
// for it to end.
ProgramResult RunProgram(const std::vector<std::string>& args);

// True when `name` is an executable on PATH.
bool ProgramAvailable(const std::string& name);

}  // namespace dxesim

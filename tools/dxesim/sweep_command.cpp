/*
 * Turns the sweep's arguments into SweepOptions, runs the sweep on the loaded board and prints its
 * table; bad arguments throw, and main reports them.
 */
#include "sweep_command.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "dxesim/allocation_sweep.h"
#include "dxesim/board.h"

namespace dxesim {

int RunSweepCommand(const std::vector<std::string>& args) {
  std::filesystem::path board_dir = "boards/default";
  SweepOptions options;
  // hardware_concurrency() may return 0, and one core halves to 0, so the floor keeps one job; 8
  // threads give 4.
  options.jobs = std::max(1u, std::thread::hardware_concurrency() / 2);
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Advances i past the value, so the loop's own ++i lands on the next option.
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) throw std::invalid_argument(args[i] + " needs a value");
      return args[++i];
    };
    if (args[i] == "--board") board_dir = value();
    else if (args[i] == "--jobs") options.jobs = static_cast<unsigned>(std::stoul(value()));
    else if (args[i] == "--no-types") options.each_memory_type = false;
    else if (args[i] == "--types-only") options.each_allocation = false;
    else throw std::invalid_argument("unknown sweep option " + args[i]);
  }
  SweepReport report = SweepAllocationFailures(LoadBoard(board_dir), options);
  std::cout << report.Table();
  // An exception caught in main also exits with 1.
  return report.Passed() ? 0 : 1;
}

}  // namespace dxesim

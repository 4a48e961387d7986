// Every allocation of a full boot of the default board fails once, in a boot
// of its own, and then every allocation of each memory type the boot uses:
// each such boot must end without a crash, a sanitizer report, a platform
// fault or memory held beyond what a full boot keeps, in an outcome the
// drivers document (see SweepAllocationFailures). The table of what
// followed, per image, is printed for the reader of the test log.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <thread>

#include "dxesim/allocation_sweep.h"
#include "dxesim/board.h"

namespace dxesim {
namespace {

TEST(AllocationSweep, EveryFailedAllocationOfTheDefaultBoardEndsInADocumentedOutcome) {
  const Board board = LoadBoard(std::filesystem::path(DXESIM_SOURCE_DIR) / "boards" / "default");
  SweepOptions options;
  options.jobs = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
  SweepReport report = SweepAllocationFailures(board, options);
  std::cout << report.Table();
  EXPECT_GT(report.allocations, 0u);
  EXPECT_TRUE(report.Passed()) << report.Table();
}

}  // namespace
}  // namespace dxesim

// Each allocation made while ready to boot builds the MP table failing in
// turn, on boots of their own: the table a legacy operating system then finds
// is the full one, one with whole entries left out (what the processor
// discovery could not deliver), or none (the build is retried on the next
// signal) — never one whose entries name other buses than the full table's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dxesim/board.h"
#include "dxesim/board_boot.h"
#include "dxesim/events.h"
#include "dxesim/handles.h"
#include "dxesim/memory.h"
#include "dxesim/os_view.h"
#include "uefi/event_groups.h"

namespace {

using dxesim::BoardBoot;
using dxesim::OsView;
using dxesim::Platform;

const dxesim::ViewTable* MpTable(const OsView& view) {
  for (const auto& t : view.tables) {
    if (t.name == "MP configuration table") return &t;
  }
  return nullptr;
}

TEST(MpTableAllocationFailure, ATableIsWholeHasEntriesLeftOutOrIsNotThere) {
  const dxesim::Board board = dxesim::LoadBoard(std::string(DXESIM_SOURCE_DIR) + "/boards/default");
  // The allocations the ready-to-boot notifications make.
  std::vector<std::uint64_t> during_ready_to_boot;
  const std::string ready_to_boot = dxesim::HandleDatabase::ProtocolName(EFI_EVENT_GROUP_READY_TO_BOOT);
  const std::string exit_boot_services = dxesim::HandleDatabase::ProtocolName(EFI_EVENT_GROUP_EXIT_BOOT_SERVICES);
  const BoardBoot full = dxesim::BootBoardOnce(board, {}, [&](Platform& platform) {
    platform.memory().ObserveAllocations([&](std::uint64_t number, EFI_MEMORY_TYPE, bool, const std::string&) {
      const auto& signals = platform.events().Signals();
      bool in_ready_to_boot = false;
      for (const auto& s : signals) {
        if (s.what == ready_to_boot) in_ready_to_boot = true;
        if (s.what == exit_boot_services) in_ready_to_boot = false;
      }
      if (in_ready_to_boot) during_ready_to_boot.push_back(number);
    });
  });
  const dxesim::ViewTable* whole = MpTable(full.view);
  ASSERT_NE(whole, nullptr) << "the default board has an MP table";
  ASSERT_FALSE(during_ready_to_boot.empty());

  for (std::uint64_t k : during_ready_to_boot) {
    const BoardBoot boot = dxesim::BootBoardOnce(board, {}, [&](Platform& platform) {
      platform.memory().FailNthAllocation(static_cast<unsigned>(k));
    });
    EXPECT_TRUE(boot.outcome.succeeded) << "allocation " << k;
    const dxesim::ViewTable* found = MpTable(boot.view);
    if (found == nullptr || found->bytes == whole->bytes) continue;
    std::string differences;
    for (const auto& d : dxesim::CompareOsViews(full.view, boot.view)) differences += d.text + "\n";
    EXPECT_TRUE(dxesim::OnlyStructuresLeftOut(*whole, *found)) << "allocation " << k << " failing:\n" << differences;
  }
}

}  // namespace

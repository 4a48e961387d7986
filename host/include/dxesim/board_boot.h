// One whole boot of a board on a fresh platform, as the checks that compare
// boots need it: the outcome, what the operating system finds, the memory
// the images still hold and the platform faults.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dxesim/board.h"
#include "dxesim/boot.h"
#include "dxesim/memory.h"
#include "dxesim/os_view.h"

namespace dxesim {

struct BoardBoot {
  BootOutcome outcome;
  OsView view;
  std::vector<PhysicalMemory::Allocation> held;  // the leak report at the end of boot
  std::vector<Fault> faults;
};

// Boots `board` with the images in `order` (the board's own order when
// empty) on a platform of its own with an in-memory variable store.
// `prepare` runs on the platform after the board is applied, before the
// first image loads (failure injection, observers). With
// `reverse_same_tpl_order`, notifications of one TPL run newest first.
// `inspect` runs once the boot is over, before the platform goes.
BoardBoot BootBoardOnce(const Board& board, const std::vector<std::string>& order = {},
                        const std::function<void(Platform&)>& prepare = {}, bool reverse_same_tpl_order = false,
                        const std::function<void(Platform&)>& inspect = {});

// Every board folder (one with a board.toml) under `boards_dir`, by name.
std::vector<std::filesystem::path> BoardFolders(const std::filesystem::path& boards_dir);

}  // namespace dxesim

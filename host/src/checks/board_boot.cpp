/*
 * Boots a board on a fresh platform and gathers the outcome, the published view, the memory still
 * held and the faults before that platform is destroyed; it also lists the board folders.
 */
#include "dxesim/board_boot.h"

#include <algorithm>

namespace dxesim {

BoardBoot BootBoardOnce(const Board& board, const std::vector<std::string>& order,
                        const std::function<void(Platform&)>& prepare, bool reverse_same_tpl_order,
                        const std::function<void(Platform&)>& inspect) {
  Platform platform(PlatformOptionsOf(board));
  BootOptions options;
  // An order given by the caller wins over the board's own, which wins over the default.
  options.order = !order.empty() ? order : !board.order.empty() ? board.order : kDefaultImageOrder;
  options.legacy_boot = board.legacy_boot;
  options.reverse_same_tpl_order = reverse_same_tpl_order;
  ApplyBoard(platform, board, &options);
  if (prepare) prepare(platform);
  BoardBoot boot;
  boot.outcome = RunBoot(platform, options);
  boot.view = CaptureOsView(platform);
  boot.held = platform.memory().LeakReport();
  boot.faults = platform.faults().faults();
  // Last chance to look at the platform, after the results were taken.
  if (inspect) inspect(platform);
  return boot;
}

std::vector<std::filesystem::path> BoardFolders(const std::filesystem::path& boards_dir) {
  std::vector<std::filesystem::path> folders;
  for (const auto& entry : std::filesystem::directory_iterator(boards_dir)) {
    if (entry.is_directory() && std::filesystem::exists(entry.path() / "board.toml")) folders.push_back(entry.path());
  }
  // directory_iterator gives no fixed order.
  std::sort(folders.begin(), folders.end());
  return folders;
}

}  // namespace dxesim

// Where a board's compiled tables come from, and compiling the ASL of a board
// that lives outside the source tree.
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "dxesim/board.h"
#include "dxesim/images.h"
#include "dxesim/run_program.h"

namespace dxesim {
namespace {

namespace fs = std::filesystem;

// Compares resolved paths, so a symbolic link or a relative path to a source board still counts. A
// copy elsewhere with the same folder name does not, and a path that cannot be resolved counts as
// outside.
bool InSourceTree(const fs::path& dir) {
  std::error_code ec;
  fs::path board = fs::weakly_canonical(dir, ec);
  if (ec) return false;
  fs::path in_tree = fs::weakly_canonical(fs::path(DXESIM_SOURCE_BOARDS_DIR) / board.filename(), ec);
  return !ec && board == in_tree;
}

// The board's own table files with the given extension, in dir and dir/acpi.
std::vector<fs::path> OwnFiles(const fs::path& dir, const std::string& extension) {
  std::vector<fs::path> files;
  for (const fs::path& folder : {dir, dir / "acpi"}) {
    std::error_code ec;
    // A board need not have an acpi folder; one that is missing is skipped without an error.
    if (!fs::is_directory(folder, ec)) continue;
    for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
      if (e.is_regular_file() && e.path().extension() == extension) files.push_back(e.path());
    }
  }
  return files;
}

// Equal times count as up to date. A missing table ends the test before any time is read, and a
// failed query leads to compiling again.
bool UpToDate(const fs::path& table, const fs::path& source) {
  std::error_code ec;
  return fs::exists(table, ec) && fs::last_write_time(table, ec) >= fs::last_write_time(source, ec) && !ec;
}

// The output is named after the source's stem: dsdt.asl becomes dsdt.aml in the cache. iasl gets
// the path without an extension and adds .aml itself.
void CompileAsl(const fs::path& source, const fs::path& cache) {
  const fs::path table = cache / (source.stem().string() + ".aml");
  if (UpToDate(table, source)) return;
  if (!ProgramAvailable("iasl")) {
    throw std::runtime_error("iasl is needed to compile " + source.string() + " (Debian package acpica-tools)");
  }
  // -we: warnings fail as they do in the build.
  ProgramResult r = RunProgram({"iasl", "-we", "-p", (cache / source.stem()).string(), source.string()});
  if (!r.started || r.exit_code != 0) {
    // A table left behind by a failed run would be newer than its source, and UpToDate would
    // accept it next time.
    std::error_code ec;
    fs::remove(table, ec);
    throw std::runtime_error("iasl could not compile " + source.string() + ":\n" + r.output);
  }
}

fs::path DefaultCache() { return fs::temp_directory_path() / "dxesim-board-tables"; }

// DXESIM_BOARD_TABLES_DIR: where every board's tables are taken from, when set.
std::optional<fs::path> TablesDirOverride() {
  const char* dir = std::getenv("DXESIM_BOARD_TABLES_DIR");
  // A variable set to an empty string counts as unset.
  if (dir == nullptr || *dir == '\0') return std::nullopt;
  return fs::path(dir);
}

}  // namespace

fs::path BoardTablesDir(const std::string& board_name) {
  if (std::optional<fs::path> dir = TablesDirOverride()) return *dir;
  return ImageRegistry::DefaultImageDir().parent_path() / "boards" / board_name;
}

// The first match decides: the environment override, then tables_of, then a source-tree board,
// then the board's own files, and last the built tables under board_name.
fs::path BoardTablesFor(const fs::path& dir, const std::optional<std::string>& tables_of, const std::string& board_name,
                        const fs::path& table_cache) {
  if (std::optional<fs::path> dir = TablesDirOverride()) return *dir;
  if (tables_of) return BoardTablesDir(*tables_of);
  // Resolving first gives a real folder name even when dir is given as ".".
  if (InSourceTree(dir)) return BoardTablesDir(fs::weakly_canonical(dir).filename().string());
  std::vector<fs::path> sources = OwnFiles(dir, ".asl");
  std::vector<fs::path> tables = OwnFiles(dir, ".aml");
  if (sources.empty() && tables.empty()) return BoardTablesDir(board_name);

  const fs::path cache = (table_cache.empty() ? DefaultCache() : table_cache) / fs::weakly_canonical(dir).filename();
  fs::create_directories(cache);
  for (const fs::path& source : sources) CompileAsl(source, cache);
  // Copied after compiling, so a ready-made .aml replaces a compiled table of the same name.
  for (const fs::path& table : tables) {
    fs::copy_file(table, cache / table.filename(), fs::copy_options::overwrite_existing);
  }
  return cache;
}

}  // namespace dxesim

// Fuzz target: the board description file. Any bytes as board.toml in a
// board folder of their own: LoadBoard either returns a board or throws
// std::runtime_error naming the file and the problem. Any other exception,
// a crash or a sanitizer report aborts.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "dxesim/board.h"
#include "fuzz_support.h"

namespace {

std::filesystem::path BoardDir() {
  static const std::filesystem::path dir = [] {
    std::filesystem::path base = std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                      : std::filesystem::temp_directory_path();
    std::filesystem::path d = base / ("dxesim-board-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path dir = BoardDir();
  std::ofstream(dir / "board.toml", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  try {
    dxesim::LoadBoard(dir);
  } catch (const std::runtime_error&) {
    // A malformed description, named and refused.
  } catch (const std::exception& e) {
    fuzzing::Finding(std::string("LoadBoard threw something other than std::runtime_error: ") + e.what());
  }
  return 0;
}

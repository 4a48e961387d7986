// A board file is outside input: sizes that no firmware object can have are
// refused with the file named, before anything is allocated for them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "dxesim/board.h"
#include "dxesim/variables.h"

namespace dxesim {
namespace {

TEST(BoardFileLimits, AVariableLargerThanTheStoreTakesIsRefused) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "dxesim-variable-size-board";
  std::filesystem::create_directories(dir);
  auto write = [&](std::uint64_t size) {
    std::ofstream(dir / "board.toml") << "[[variable]]\nname = \"Setup\"\n"
                                         "guid = \"EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9\"\nsize = "
                                      << size << "\n";
  };
  write(VariableStore::kMaxVariableSize);
  EXPECT_EQ(LoadBoard(dir).variables.at(0).data.size(), VariableStore::kMaxVariableSize);
  write(4210000000u);  // what a slip of the finger made of 4219
  try {
    LoadBoard(dir);
    ADD_FAILURE() << "a 4 GB variable was taken";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("board.toml"), std::string::npos) << e.what();
  }
  std::filesystem::remove_all(dir);
}

// toml++ converts a float to the integer asked for without a range check;
// the loader takes only integers where integers belong, and only those that
// fit the field (a negative timer period is no period).
TEST(BoardFileLimits, ANumberNoFieldCanHoldIsRefused) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "dxesim-float-board";
  std::filesystem::create_directories(dir);
  for (const char* text : {"[board]\nram_top = 4e+63\n", "[board]\nram_top = 1.0\n",
                           "[[variable]]\nname = \"A\"\nguid = \"EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9\"\n"
                           "size = 2\nbytes = [[0, 2e9]]\n",
                           "[cpu_arch]\ntimer_period_fs = -1\n", "[cpu_arch]\ntimer_period_fs = 6.9e7\n"}) {
    std::ofstream(dir / "board.toml") << text;
    EXPECT_THROW(LoadBoard(dir), std::runtime_error) << text;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace dxesim

// Boards from anywhere: a board folder outside the source tree has its ASL
// compiled with iasl when it is loaded, its compiled tables taken as they
// are, and iasl's own messages shown when a source does not compile.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "dxesim/board.h"
#include "dxesim/boot.h"
#include "platform_fixture.h"

namespace dxesim {
namespace {

namespace fs = std::filesystem;

// Gives each test a private copy of the default board in a folder outside the source tree, with
// work_ holding both that board and any cache the test names.
class BoardTablesTest : public testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    work_ = fs::path(::testing::TempDir()) / ("dxesim-board-" + std::to_string(getpid()));
    // Process ids are reused, so a folder left by an earlier run is cleared before the copies,
    // which would fail on existing files.
    fs::remove_all(work_);
    board_dir_ = work_ / "my-laptop";
    fs::create_directories(board_dir_ / "acpi");
    const fs::path in_tree = fs::path(DXESIM_SOURCE_DIR) / "boards" / "default";
    fs::copy_file(in_tree / "board.toml", board_dir_ / "board.toml");
    for (const auto& table : fs::directory_iterator(in_tree / "acpi")) {
      // Taking just the .asl sources means the compiled tables have to come from loading the
      // board.
      if (table.path().extension() == ".asl") fs::copy_file(table.path(), board_dir_ / "acpi" / table.path().filename());
    }
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing, so the base class
    // teardown still runs.
    fs::remove_all(work_, ec);
    PlatformTest::TearDown();
  }
  fs::path work_, board_dir_;
};

TEST_F(BoardTablesTest, ABoardOutsideTheTreeIsCompiledIntoTheCacheAndBoots) {
  Board board = LoadBoard(board_dir_, work_ / "cache");
  // The cache gets a subfolder named after the board's own folder, here my-laptop.
  EXPECT_EQ(board.tables_dir, work_ / "cache" / "my-laptop");
  // Fatal on purpose, because the next line dereferences the optional.
  ASSERT_TRUE(board.dsdt.has_value());
  EXPECT_TRUE(fs::exists(*board.dsdt));

  BootOptions options;
  ApplyBoard(platform(), board, &options);
  EXPECT_TRUE(RunBoot(platform(), options).succeeded);
}

TEST_F(BoardTablesTest, CompiledTablesInTheFolderAreTakenAsTheyAre) {
  // Four bytes that are no ACPI table: getting them back unchanged shows the file was copied
  // rather than compiled or rebuilt.
  const std::vector<std::uint8_t> marker = {'M', 'A', 'R', 'K'};
  std::ofstream(board_dir_ / "extra.aml", std::ios::binary).write(reinterpret_cast<const char*>(marker.data()), 4);
  Board board = LoadBoard(board_dir_, work_ / "cache");
  EXPECT_EQ(ReadTableFile(board.tables_dir / "extra.aml"), marker);
}

TEST_F(BoardTablesTest, ASourceThatDoesNotCompileShowsIaslsMessageWithFileAndLine) {
  // The missing value stands on the third line of the source, which is why "3:" is looked for in
  // the message. The temporary stream closes at the end of the statement, so the file is complete
  // before loading.
  std::ofstream(board_dir_ / "acpi" / "broken.asl") << "DefinitionBlock (\"\", \"SSDT\", 2, \"X\", \"Y\", 1)\n"
                                                       "{\n  Name (FOO, )\n}\n";
  try {
    LoadBoard(board_dir_, work_ / "cache");
    FAIL() << "a broken source loaded";
  } catch (const std::runtime_error& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("broken.asl"), std::string::npos) << message;
    EXPECT_NE(message.find("3:"), std::string::npos) << "no line number: " << message;
    EXPECT_NE(message.find("Error"), std::string::npos) << message;
  }
}

TEST_F(BoardTablesTest, TheEnvironmentVariableOverridesEveryBoard) {
  setenv("DXESIM_BOARD_TABLES_DIR", (work_ / "elsewhere").c_str(), 1);
  Board board = LoadBoard(board_dir_, work_ / "cache");
  // Unset right after loading, as the variable belongs to the whole process and would redirect the
  // boards of later tests.
  unsetenv("DXESIM_BOARD_TABLES_DIR");
  EXPECT_EQ(board.tables_dir, work_ / "elsewhere");
  // The override has to win before any compiling starts: even the cache folder must not have been
  // created.
  EXPECT_FALSE(fs::exists(work_ / "cache"));
}

// Counterpart of the outside board: a cache folder is passed here too, but must stay unused.
TEST_F(BoardTablesTest, TheSourceTreesBoardsUseTheBuildTreesTables) {
  Board board = LoadBoard(fs::path(DXESIM_SOURCE_DIR) / "boards" / "default", work_ / "cache");
  EXPECT_EQ(board.tables_dir, BoardTablesDir("default"));
  EXPECT_FALSE(fs::exists(work_ / "cache"));
}

}  // namespace
}  // namespace dxesim

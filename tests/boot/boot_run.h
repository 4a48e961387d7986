// Runs `dxesim boot` of this build tree into a fresh folder and reads what
// it wrote.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace boot_testing {

namespace fs = std::filesystem;
using nlohmann::json;

struct BootRun {
  int exit_status = -1;
  std::string output;
  json summary;
  fs::path out;
  // Removes the folder and the log when the last copy of the run goes,
  // unless the test has failed (then they stay for a look).
  std::shared_ptr<void> cleanup;
};

inline std::shared_ptr<void> RemoveWhenDone(fs::path out, fs::path log) {
  return std::shared_ptr<void>(nullptr, [out, log](void*) {
    if (::testing::Test::HasFailure()) return;
    std::error_code ec;
    fs::remove_all(out, ec);
    fs::remove(log, ec);
  });
}

// A fresh folder for a test's own files, removed with the object unless the
// test has failed.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& name)
      : path_(fs::path(::testing::TempDir()) / (name + "-" + std::to_string(getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchFolder() {
    if (::testing::Test::HasFailure()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// board: a board folder (default: the source tree's boards/default).
inline BootRun RunDxesimBoot(const std::string& name, const std::string& extra = "",
                             const std::string& board = std::string(DXESIM_SOURCE_DIR) + "/boards/default") {
  BootRun run;
  // One folder per test process: CTest runs the tests of a suite in parallel.
  run.out = fs::path(::testing::TempDir()) / ("dxesim-" + name + "-" + std::to_string(getpid()));
  fs::remove_all(run.out);
  std::string log = (run.out.string() + ".log");
  run.cleanup = RemoveWhenDone(run.out, log);
  std::string command = std::string(DXESIM_BINARY_DIR) + "/tools/dxesim/dxesim boot --board " + board + " --out " +
                        run.out.string() + " " + extra + " > " + log + " 2>&1";
  int status = std::system(command.c_str());
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(log);
  run.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::ifstream summary(run.out / "summary.json");
  if (summary) run.summary = json::parse(summary, nullptr, false);
  return run;
}


// Runs a command, returning its exit status and what it printed.
inline int RunCommand(const std::string& command, std::string* output) {
  fs::path log = fs::path(::testing::TempDir()) / ("command-" + std::to_string(getpid()) + ".log");
  int status = std::system((command + " > '" + log.string() + "' 2>&1").c_str());
  std::ifstream in(log);
  output->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::error_code ec;
  fs::remove(log, ec);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace boot_testing

// dxesim: boots the three driver images on a simulated board and shows what
// they did.
//
//   dxesim boot [--board DIR] [--order a,b,c] [--out DIR] [--boots N]
//               [--store FILE] [--legacy-boot] [--s3-resume] [--hang-after PHASE]
//               [--fail-allocation N] [--fail-type MEMORY_TYPE]
//               [--ready-to-boot-count N]
//               [--setup [BOOT:]OFFSET=VALUE ...]
//               [--reverse-same-tpl]
//   dxesim aml FILE [PATH ...]
//   dxesim sweep [--board DIR] [--jobs N] [--no-types | --types-only]
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "aml_command.h"
#include "sweep_command.h"
#include "dxesim/board.h"
#include "dxesim/boot.h"
#include "dxesim/boot_report.h"
#include "dxesim/memory.h"
#include "dxesim/platform.h"
#include "dxesim/setup_overrides.h"

namespace {

constexpr int kExitBootFailed = 1;
constexpr int kExitUsage = 2;

int Usage() {
  std::fprintf(stderr,
               "usage: dxesim boot [--board DIR] [--order a,b,c] [--out DIR] [--boots N] [--store FILE] "
               "[--legacy-boot] [--s3-resume] [--hang-after PHASE]\n"
               "                   [--fail-allocation N] [--fail-type MEMORY_TYPE] [--ready-to-boot-count N]\n"
               "                   [--setup [BOOT:]OFFSET=VALUE ...] [--reverse-same-tpl]\n"
               "       dxesim aml FILE [PATH ...]\n"
               "       dxesim sweep [--board DIR] [--jobs N] [--no-types | --types-only]\n");
  return kExitUsage;
}

std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ',');) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

struct BootCommand {
  std::filesystem::path board = "boards/default";
  std::filesystem::path out = "out";
  std::filesystem::path store;
  std::vector<std::string> order;
  int boots = 1;
  bool legacy_boot = false;
  bool s3_resume = false;           // suspend and resume after the boot, replaying the S3 boot script
  std::string hang_after;           // the boot stands still after this phase
  unsigned fail_allocation = 0;     // the Nth allocation of the boot fails (0: none)
  std::optional<EFI_MEMORY_TYPE> fail_type;  // every allocation of this type fails
  int ready_to_boot_count = 1;      // ready to boot signalled this often (boot attempts)
  std::vector<dxesim::SetupByteSetting> setup;  // "Setup" bytes changed before the boot each names
  bool reverse_same_tpl = false;    // notifications of one TPL run newest first
};

std::optional<EFI_MEMORY_TYPE> MemoryTypeByName(const std::string& name) {
  for (UINT32 type = EfiReservedMemoryType; type < EfiMaxMemoryType; ++type) {
    if (name == dxesim::PhysicalMemory::MemoryTypeName(static_cast<EFI_MEMORY_TYPE>(type))) {
      return static_cast<EFI_MEMORY_TYPE>(type);
    }
  }
  return std::nullopt;
}

int RunBoot(const BootCommand& command) {
  // A board outside the source tree has its ASL compiled into the output folder.
  dxesim::Board board = dxesim::LoadBoard(command.board, command.out / "board-tables");
  dxesim::BootOptions options;
  options.order = !command.order.empty() ? command.order
                  : !board.order.empty() ? board.order
                                         : dxesim::kDefaultImageOrder;
  options.legacy_boot = command.legacy_boot || board.legacy_boot;
  options.s3_resume = command.s3_resume;
  options.hang_after = command.hang_after;
  options.ready_to_boot_count = static_cast<unsigned>(command.ready_to_boot_count);
  options.reverse_same_tpl_order = command.reverse_same_tpl;
  std::filesystem::create_directories(command.out);
  // Non-volatile variables live in the store file from one boot to the next.
  std::filesystem::path store = command.store.empty() ? command.out / "variables.json" : command.store;
  if (command.store.empty() && command.boots > 0) std::filesystem::remove(store);

  bool all_succeeded = true;
  for (int boot = 1; boot <= command.boots; ++boot) {
    dxesim::PlatformOptions platform_options = dxesim::PlatformOptionsOf(board);
    platform_options.variable_store = store;
    dxesim::Platform platform(platform_options);
    dxesim::BootOptions boot_options = options;
    dxesim::ApplyBoard(platform, board, &boot_options);
    dxesim::ApplySetupByteSettings(platform, command.setup, boot);
    if (command.fail_allocation != 0) platform.memory().FailNthAllocation(command.fail_allocation);
    if (command.fail_type) platform.memory().FailAllocationsOfType(*command.fail_type);
    dxesim::BootOutcome outcome = dxesim::RunBoot(platform, boot_options);
    // Every boot's outputs go to the output folder; with several boots the
    // earlier ones go to boot<N>/ and the last one to the folder itself.
    std::filesystem::path out = boot == command.boots ? command.out : command.out / ("boot" + std::to_string(boot));
    nlohmann::json summary;
    dxesim::WriteBootOutputs(platform, outcome, out, summary);
    if (command.boots > 1) std::cout << "== boot " << boot << " of " << command.boots << " ==\n";
    std::cout << dxesim::HumanSummary(summary);
    std::cout << "outputs: " << out.string() << "/\n";
    all_succeeded = all_succeeded && outcome.succeeded;
  }
  return all_succeeded ? 0 : kExitBootFailed;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage();
  try {
    if (args[0] == "aml")
      return dxesim::RunAmlCommand({args.begin() + 1, args.end()}, dxesim::AmlPlatformEnd::kProcessExit);
    if (args[0] == "sweep") return dxesim::RunSweepCommand({args.begin() + 1, args.end()});
    if (args[0] != "boot") return Usage();
    BootCommand command;
    for (std::size_t i = 1; i < args.size(); ++i) {
      const std::string& a = args[i];
      auto value = [&]() -> std::string {
        if (i + 1 >= args.size()) throw std::invalid_argument(a + " needs a value");
        return args[++i];
      };
      if (a == "--board") command.board = value();
      else if (a == "--out") command.out = value();
      else if (a == "--store") command.store = value();
      else if (a == "--order") command.order = SplitCommas(value());
      else if (a == "--boots") command.boots = std::stoi(value());
      else if (a == "--legacy-boot") command.legacy_boot = true;
      else if (a == "--s3-resume") command.s3_resume = true;
      else if (a == "--reverse-same-tpl") command.reverse_same_tpl = true;
      else if (a == "--hang-after") command.hang_after = value();
      else if (a == "--fail-allocation") command.fail_allocation = static_cast<unsigned>(std::stoul(value()));
      else if (a == "--ready-to-boot-count") command.ready_to_boot_count = std::stoi(value());
      else if (a == "--setup") {
        // One setting, or several in the arguments that follow.
        do {
          std::string text = value();
          auto setting = dxesim::ParseSetupByteSetting(text);
          if (!setting) throw std::invalid_argument("--setup takes [BOOT:]OFFSET=VALUE, not " + text);
          command.setup.push_back(*setting);
        } while (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0);
      }
      else if (a == "--fail-type") {
        command.fail_type = MemoryTypeByName(value());
        if (!command.fail_type) throw std::invalid_argument("unknown memory type " + args[i]);
      }
      else return Usage();
    }
    if (command.boots < 1 || command.ready_to_boot_count < 1) return Usage();
    return RunBoot(command);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dxesim: %s\n", e.what());
    return kExitBootFailed;
  }
}

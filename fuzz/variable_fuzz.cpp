// Fuzz target: the UEFI variables the drivers read, at every size, with any
// contents. Every driver image of the build is started once on the default
// board (end of DXE signalled); each input then sets one variable (its first
// byte picks which, the rest is the data; no data deletes it) and signals
// ready to boot again, whose notifications read them, before the variable gets
// its board value back. A platform fault, a sanitizer report, a published
// block an operating system would stumble on, or memory left behind aborts.
//
// Variables read only when a driver starts ("SbWarmResetVar", "SecureBoot",
// "MemCeil.", "FPDT_Variable_NV") are the start targets' (*_start_fuzz);
// they are listed here too, so that a reader added at ready to boot is
// reached.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "dxesim/variables.h"
#include "fuzz_support.h"
#include "support/setup_variable.h"

namespace {

constexpr std::uint32_t kAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                      EFI_VARIABLE_RUNTIME_ACCESS;

struct FuzzedVariable {
  std::u16string name;
  EFI_GUID guid;
  std::vector<std::uint8_t> seed;  // a typical value (the board's, when it sets one, replaces it)
};

// Every variable the drivers read, with its vendor GUID.
const std::vector<FuzzedVariable>& Variables() {
  static const std::vector<FuzzedVariable> kVariables = {
      {u"Setup", support::SETUP_VARIABLE_GUID, std::vector<std::uint8_t>(support::kSetupVariableSize, 0)},
      {u"IsaIrqMask", MakeGuid("FC8BE767-89F1-4D6E-8099-6F021EBC87CC"), {0x07, 0x02}},
      {u"SbWarmResetVar", MakeGuid("B8CAFA84-4593-4AA9-AEF7-8E686EB07320"), {0x52, 0x57, 0x73, 0x49}},
      {u"SecureBoot", MakeGuid("8BE4DF61-93CA-11D2-AA0D-00E098032B8C"), {0x01}},
      {u"MemCeil.", MakeGuid("40312829-7891-4ABD-B200-0C541B061939"), {0x00, 0x00, 0x00, 0xE0}},
      {u"FPDT_Variable_NV", MakeGuid("01368881-C4AD-4B1D-B631-D57A8EC8DB6B"), {0x00, 0x10, 0xFE, 0x3F}},
  };
  return kVariables;
}

fuzzing::ReadyToBootAgain& TheHarness() {
  static auto* harness = new fuzzing::ReadyToBootAgain();
  return *harness;
}

// With DXESIM_WRITE_SEEDS=<dir>, writes one seed per variable (its board
// value, or a typical one) before fuzzing starts.
void WriteSeeds(const char* dir) {
  std::filesystem::create_directories(dir);
  const dxesim::Board board = dxesim::LoadBoard(DXESIM_BOARD_DIR);
  for (std::size_t i = 0; i < Variables().size(); ++i) {
    std::vector<std::uint8_t> seed = Variables()[i].seed;
    for (const dxesim::BoardVariable& v : board.variables) {
      if (v.name == Variables()[i].name) seed = v.data;
    }
    seed.insert(seed.begin(), static_cast<std::uint8_t>(i));
    std::ofstream(std::filesystem::path(dir) / ("variable-" + std::to_string(i)), std::ios::binary)
        .write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* dir = std::getenv("DXESIM_WRITE_SEEDS"); dir != nullptr) WriteSeeds(dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return -1;
  fuzzing::ReadyToBootAgain& h = TheHarness();
  const FuzzedVariable& fuzzed = Variables()[data[0] % Variables().size()];
  dxesim::VariableStore& variables = h.board.platform->variables();
  std::optional<dxesim::VariableStore::Variable> original = variables.Get(fuzzed.name, fuzzed.guid);

  variables.Set({fuzzed.name, fuzzed.guid, kAttributes, std::vector<std::uint8_t>(data + 1, data + size)});
  h.Signal();

  if (original) {
    variables.Set(*original);
  } else {
    variables.Set({fuzzed.name, fuzzed.guid, kAttributes, {}});
  }
  return 0;
}

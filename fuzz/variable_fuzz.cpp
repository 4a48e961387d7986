// Fuzz target: the UEFI variables the drivers read, at every size, with any
// contents. Every driver image of the build is started once on the default
// board (end of DXE signalled); each input then sets one variable (its first
// byte picks which, the rest is the data; no data deletes it) and signals
// ready to boot again, whose notifications read them, before the variable gets
// its board value back. A platform fault, a sanitizer report, a published
// block an operating system would stumble on, or memory left behind aborts.
//
// Variables read only when a driver starts ("SbWarmResetVar", "SecureBoot",
// "MemCeil.") need a fresh boot per input to be reached; they are listed so
// that their seeds exist and a reader added at ready to boot is reached.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dxesim/acpi_dump.h"
#include "dxesim/events.h"
#include "dxesim/hardware.h"
#include "dxesim/variables.h"
#include "fuzz_support.h"
#include "support/setup_variable.h"
#include "uefi/event_groups.h"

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

const std::vector<std::string> kImages = {"acpi_manager_fuzz", "southbridge_init_fuzz", "northbridge_init_fuzz"};

struct Harness {
  fuzzing::BoardPlatform board{kImages};

  Harness() {
    for (const auto& step : board.options.after_start) step(*board.platform);
    board.platform->events().SignalGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);
    board.platform->variables().EndOfDxe();
    board.CheckFaults("end of DXE");
    // The first ready to boot installs what is made once (the WSMT, the MP
    // table); every input meets the notifications that run again.
    board.platform->events().SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
    board.CheckFaults("the first ready to boot");
  }

  // The images' allocations, by address.
  std::set<std::uint64_t> HeldByImages() {
    std::set<std::uint64_t> held;
    for (const auto& a : board.platform->memory().Outstanding()) {
      if (std::find(kImages.begin(), kImages.end(), a.owner) != kImages.end()) held.insert(a.address);
    }
    return held;
  }

  // What the images allocated since `before` and still hold. (The DSDT
  // fixups give back the "Setup" copy they read; a block the size of
  // "Setup" may be any other table or entry, which must not be taken.)
  std::string LeftBehind(const std::set<std::uint64_t>& before) {
    std::string out;
    std::size_t held = 0;
    for (const auto& a : board.platform->memory().Outstanding()) {
      if (std::find(kImages.begin(), kImages.end(), a.owner) == kImages.end()) continue;
      ++held;
      if (before.count(a.address) != 0) continue;
      out += "  " + a.owner + " " + dxesim::PhysicalMemory::MemoryTypeName(a.type) + " " +
             (a.pool ? "pool " : "pages ") + std::to_string(a.size) + " bytes\n";
    }
    return held > before.size() ? out : std::string();
  }
};

Harness& TheHarness() {
  static Harness* harness = new Harness();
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
  Harness& h = TheHarness();
  const FuzzedVariable& fuzzed = Variables()[data[0] % Variables().size()];
  dxesim::VariableStore& variables = h.board.platform->variables();
  std::optional<dxesim::VariableStore::Variable> original = variables.Get(fuzzed.name, fuzzed.guid);

  variables.Set({fuzzed.name, fuzzed.guid, kAttributes, std::vector<std::uint8_t>(data + 1, data + size)});
  const std::set<std::uint64_t> held = h.HeldByImages();
  h.board.platform->events().SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  h.board.CheckFaults("ready to boot");
  dxesim::PublishedTables published = dxesim::FindPublishedTables(*h.board.platform);
  if (!published.problems.empty()) fuzzing::Finding("published tables: " + published.problems.front());
  const std::string left = h.LeftBehind(held);
  if (!left.empty()) fuzzing::Finding("memory left behind by a ready to boot:\n" + left);
  // The hardware model records every access; the I/O APIC probe of each
  // MADT rebuild would grow the record without end.
  h.board.platform->hardware().ClearTraces();

  if (original) {
    variables.Set(*original);
  } else {
    variables.Set({fuzzed.name, fuzzed.guid, kAttributes, {}});
  }
  return 0;
}

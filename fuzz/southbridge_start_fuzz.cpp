// Fuzz target: the variables southbridge_init reads when it starts,
// "SbWarmResetVar" and "SecureBoot". The input's first byte picks which; the
// rest is the variable's bytes (none: not there), set with the attributes
// the board gives it. A fresh small platform per input, the image started
// anew (driver_start.h).
#include <cstdint>
#include <string>
#include <vector>

#include "driver_start.h"
#include "uefi/global_variable.h"

namespace {

constexpr EFI_GUID kWarmResetGuid = MakeGuid("B8CAFA84-4593-4AA9-AEF7-8E686EB07320");

struct StartVariable {
  std::u16string name;
  EFI_GUID guid;
  std::vector<std::uint8_t> typical;  // when the board sets none
  std::uint32_t attributes;           // when the board sets none
};

const std::vector<StartVariable>& Variables() {
  static const std::vector<StartVariable> kVariables = {
      {u"SbWarmResetVar", kWarmResetGuid, {0x52, 0x57, 0x73, 0x49}, fuzzing::kNonVolatileAttributes},
      {u"SecureBoot", EFI_GLOBAL_VARIABLE, {0x01}, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS},
  };
  return kVariables;
}

fuzzing::DriverStart& TheHarness() {
  static auto* harness = new fuzzing::DriverStart({"southbridge_init_fuzz"});
  return *harness;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const dxesim::Board& board = TheHarness().board();
  fuzzing::Seeds seeds;
  for (std::size_t i = 0; i < Variables().size(); ++i) {
    const StartVariable& v = Variables()[i];
    const auto selector = static_cast<std::uint8_t>(i);
    seeds.push_back({"variable-" + std::to_string(i), fuzzing::Seed(selector, fuzzing::ValueOf(board, v.name, v.typical))});
    seeds.push_back({"variable-" + std::to_string(i) + "-missing", {selector}});
  }
  fuzzing::WriteSeeds(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::DriverStart& h = TheHarness();
  return fuzzing::StartSelected(
      h, data, size, Variables().size(),
      [&h](dxesim::Platform& platform, std::uint8_t input, const std::uint8_t* bytes, std::size_t length) {
        const StartVariable& v = Variables()[input];
        fuzzing::PlaceVariable(platform, v.name, v.guid, bytes, length,
                               fuzzing::AttributesOf(h.board(), v.name, v.attributes));
      });
}

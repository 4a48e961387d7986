// Fuzz target: what northbridge_init reads when it starts, the
// memory-information HOB of the earlier boot phase and the "MemCeil."
// variable. The input's first byte picks which; the rest is the HOB's data
// (any length; placed as a GUID HOB of a list of its own) or the variable's
// bytes (none: not there). A fresh small platform per input, the image
// started anew (driver_start.h).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver_start.h"
#include "dxesim/hob_builder.h"
#include "dxesim/standins/memory_info_hob.h"
#include "uefi/memory_info_hob.h"

namespace {

constexpr EFI_GUID kMemoryCeilingGuid = MakeGuid("40312829-7891-4ABD-B200-0C541B061939");
enum Input : std::uint8_t { kMemoryInfoHob, kMemoryCeiling, kInputs };

fuzzing::DriverStart& TheHarness() {
  static auto* harness = new fuzzing::DriverStart({"northbridge_init_fuzz"});
  return *harness;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const dxesim::Board& board = TheHarness().board();
  std::vector<std::uint8_t> hob{kMemoryInfoHob};
  if (board.northbridge.memory_info) {
    const std::vector<std::uint8_t> data = dxesim::standins::MemoryInfoHobData(*board.northbridge.memory_info);
    hob.insert(hob.end(), data.begin(), data.end());
  }
  fuzzing::WriteSeeds({{"memory-info-hob", hob},
                       {"memceil", {kMemoryCeiling, 0x00, 0x00, 0x00, 0xE0}},
                       {"memceil-missing", {kMemoryCeiling}}});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzzing::StartSelected(
      TheHarness(), data, size, kInputs,
      [](dxesim::Platform& platform, std::uint8_t input, const std::uint8_t* bytes, std::size_t length) {
        if (input == kMemoryInfoHob) {
          dxesim::HobListBuilder hobs;
          hobs.AddGuidHob(MEMORY_INFO_HOB_GUID, {bytes, length});
          if (dxesim::InstallHobList(platform, hobs) == nullptr) fuzzing::Finding("no room for the HOB list");
        } else {
          // With the attributes the driver writes it with.
          fuzzing::PlaceVariable(platform, u"MemCeil.", kMemoryCeilingGuid, bytes, length,
                                 EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);
        }
      });
}

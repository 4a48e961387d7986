// Fuzz target: what acpi_manager reads when it starts, the static ACPI
// tables file of the firmware volume and "FPDT_Variable_NV". The input's
// first byte picks which; the rest is the file's whole section stream
// (headers included, so the section walk meets any sizes) or the
// variable's bytes (none: not there). A fresh small platform per input, the
// image started anew (driver_start.h).
#include <cstdint>
#include <string>
#include <vector>

#include "driver_start.h"
#include "support/acpi_table_file.h"

namespace {

constexpr EFI_GUID kFpdtVariableGuid = MakeGuid("01368881-C4AD-4B1D-B631-D57A8EC8DB6B");
constexpr std::uint32_t kFpdtVariableAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
enum Input : std::uint8_t { kTableFile, kFpdtVariable, kInputs };

fuzzing::DriverStart& TheHarness() {
  static auto* harness = new fuzzing::DriverStart({"acpi_manager_fuzz"}, {}, fuzzing::GivenDsdt::kBoard);
  return *harness;
}

}  // namespace

// Seeds: the board's static tables file (whole and one table at a time)
// and a typical "FPDT_Variable_NV".
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::Seeds seeds = fuzzing::FirmwareFileSeeds(ACPI_TABLE_FILE_GUID, "table-file", {kTableFile});
  seeds.push_back({"fpdt-variable", {kFpdtVariable, 0x00, 0x10, 0xFE, 0x3F}});
  seeds.push_back({"fpdt-variable-missing", {kFpdtVariable}});
  fuzzing::WriteSeeds(seeds);
  TheHarness();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzzing::StartSelected(
      TheHarness(), data, size, kInputs,
      [](dxesim::Platform& platform, std::uint8_t input, const std::uint8_t* bytes, std::size_t length) {
        if (input == kTableFile) {
          dxesim::AddFirmwareVolume(platform).AddFileImage(ACPI_TABLE_FILE_GUID,
                                                           std::vector<std::uint8_t>(bytes, bytes + length));
        } else {
          fuzzing::PlaceVariable(platform, u"FPDT_Variable_NV", kFpdtVariableGuid, bytes, length,
                                 kFpdtVariableAttributes);
        }
      });
}

// Fuzz target: the SATA table file of the firmware volume, which
// southbridge_init reads when the ACPI table protocol arrives. The input is
// the file's whole section stream (headers included). southbridge_init
// starts, then acpi_manager, whose protocol installation makes the south
// bridge pick and install its SATA table and patch the DSDT (the board's,
// cut to its root ports: root_port_dsdt.h). A fresh small platform per
// input, both images started anew (driver_start.h).
#include <cstdint>
#include <string>
#include <vector>

#include "driver_start.h"

namespace {

constexpr EFI_GUID kSataTableFileGuid = MakeGuid("22046D50-F390-498C-92E5-5BA4F8E7F8B6");

fuzzing::DriverStart& TheHarness() {
  static auto* harness = new fuzzing::DriverStart({"southbridge_init_fuzz", "acpi_manager_fuzz"}, {},
                                                  fuzzing::GivenDsdt::kRootPorts);
  return *harness;
}

}  // namespace

// Seeds: the board's SATA table file, whole and one table at a time.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::WriteSeeds(fuzzing::FirmwareFileSeeds(kSataTableFileGuid, "sata-file"));
  TheHarness();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TheHarness().Start([&](dxesim::Platform& platform) {
    dxesim::AddFirmwareVolume(platform).AddFileImage(kSataTableFileGuid, std::vector<std::uint8_t>(data, data + size));
  });
  return 0;
}

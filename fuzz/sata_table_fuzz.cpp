// Fuzz target: the SATA table file of the firmware volume, which
// southbridge_init reads when the ACPI table protocol arrives. The input is
// the file's whole section stream (headers included). southbridge_init
// starts, then acpi_manager, whose protocol installation makes the south
// bridge pick and install its SATA table and patch the DSDT. A fresh small
// platform per input, both images started anew (driver_start.h).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "driver_start.h"
#include "dxesim/standins/firmware_volume.h"

namespace {

constexpr EFI_GUID kSataTableFileGuid = MakeGuid("22046D50-F390-498C-92E5-5BA4F8E7F8B6");

fuzzing::DriverStart& TheHarness() {
  static auto* harness =
      new fuzzing::DriverStart({"southbridge_init_fuzz", "acpi_manager_fuzz"}, {}, /*with_dsdt=*/true);
  return *harness;
}

}  // namespace

// Seeds: the board's SATA table file, whole and one table at a time.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const dxesim::Board board = dxesim::LoadBoard(DXESIM_BOARD_DIR);
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> seeds;
  std::vector<std::uint8_t> whole;
  for (const dxesim::BoardFirmwareFile& file : board.firmware_files) {
    if (std::memcmp(&file.name, &kSataTableFileGuid, sizeof(EFI_GUID)) != 0) continue;
    for (const auto& path : file.sections) {
      const std::vector<std::uint8_t> section =
          dxesim::FirmwareVolume::EncodeSection(EFI_SECTION_RAW, dxesim::ReadTableFile(path));
      seeds.push_back({"sata-file-" + path.stem().string(), section});
      whole.insert(whole.end(), section.begin(), section.end());
    }
  }
  seeds.push_back({"sata-file", whole});
  fuzzing::WriteSeeds(seeds);
  TheHarness();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TheHarness().Start([&](dxesim::Platform& platform) {
    dxesim::AddFirmwareVolume(platform).AddFileImage(kSataTableFileGuid, std::vector<std::uint8_t>(data, data + size));
  });
  return 0;
}

// Fuzz target: what acpi_manager reads when it starts, the static ACPI
// tables file of the firmware volume and "FPDT_Variable_NV". The input's
// first byte picks which; the rest is the file's whole section stream
// (headers included, so the section walk meets any sizes) or the
// variable's bytes (none: not there). A fresh small platform per input, the
// image started anew (driver_start.h).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "driver_start.h"
#include "dxesim/standins/firmware_volume.h"
#include "support/acpi_table_file.h"

namespace {

constexpr EFI_GUID kFpdtVariableGuid = MakeGuid("01368881-C4AD-4B1D-B631-D57A8EC8DB6B");
constexpr std::uint32_t kFpdtVariableAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
enum Input : std::uint8_t { kTableFile, kFpdtVariable, kInputs };

fuzzing::DriverStart& TheHarness() {
  static auto* harness = new fuzzing::DriverStart({"acpi_manager_fuzz"}, {}, /*with_dsdt=*/true);
  return *harness;
}

}  // namespace

// Seeds: the board's static tables file as its section stream, one file per
// table, and a typical "FPDT_Variable_NV".
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const dxesim::Board board = dxesim::LoadBoard(DXESIM_BOARD_DIR);
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> seeds;
  std::vector<std::uint8_t> whole;
  for (const dxesim::BoardFirmwareFile& file : board.firmware_files) {
    if (std::memcmp(&file.name, &ACPI_TABLE_FILE_GUID, sizeof(EFI_GUID)) != 0) continue;
    for (const auto& path : file.sections) {
      const std::vector<std::uint8_t> section =
          dxesim::FirmwareVolume::EncodeSection(EFI_SECTION_RAW, dxesim::ReadTableFile(path));
      seeds.push_back({"table-file-" + path.stem().string(), fuzzing::Seed(kTableFile, section)});
      whole.insert(whole.end(), section.begin(), section.end());
    }
  }
  seeds.push_back({"table-file", fuzzing::Seed(kTableFile, whole)});
  seeds.push_back({"fpdt-variable", {kFpdtVariable, 0x00, 0x10, 0xFE, 0x3F}});
  seeds.push_back({"fpdt-variable-missing", {kFpdtVariable}});
  fuzzing::WriteSeeds(seeds);
  TheHarness();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || data[0] >= kInputs) return -1;
  const std::uint8_t* bytes = data + 1;
  const std::size_t length = size - 1;
  TheHarness().Start([&](dxesim::Platform& platform) {
    if (data[0] == kTableFile) {
      dxesim::AddFirmwareVolume(platform).AddFileImage(ACPI_TABLE_FILE_GUID,
                                                       std::vector<std::uint8_t>(bytes, bytes + length));
    } else {
      fuzzing::PlaceVariable(platform, u"FPDT_Variable_NV", kFpdtVariableGuid, bytes, length,
                             kFpdtVariableAttributes);
    }
  });
  return 0;
}

#include "board_standins.h"

#include "board_northbridge.h"

#include "dxesim/standins/board_acpi_data.h"
#include "dxesim/standins/cpu_arch.h"
#include "dxesim/standins/firmware_volume.h"
#include "dxesim/standins/legacy_bios.h"
#include "dxesim/standins/pcd.h"
#include "dxesim/standins/pci_bus.h"
#include "dxesim/standins/pci_driver_override.h"
#include "dxesim/standins/pci_hot_plug.h"
#include "dxesim/standins/pci_root_bridge_io.h"
#include "dxesim/standins/processor_info.h"
#include "dxesim/standins/processor_package.h"

namespace dxesim {
namespace {

// Keeps the board's order and includes disabled processors, passing the enabled flag on instead of
// filtering by it.
std::vector<standins::ProcessorDescription> Processors(const Board& board) {
  std::vector<standins::ProcessorDescription> processors;
  for (const BoardProcessor& p : board.processors) {
    standins::ProcessorDescription d;
    d.apic_id = p.apic_id;
    d.enabled = p.enabled;
    processors.push_back(d);
  }
  return processors;
}

}  // namespace

void ApplyBoardStandIns(Platform& platform, const Board& board, HobListBuilder& hobs, BootOptions* options) {
  if (board.dsdt) {
    // Interrupt routing uses the ID of the first I/O APIC listed, or 0 when the board lists none.
    std::uint8_t routing_apic = board.io_apics.empty() ? 0 : board.io_apics.front().id;
    standins::InstallBoardAcpiData(platform, ReadTableFile(*board.dsdt), standins::DefaultApicRouting(routing_apic));
  }
  std::vector<standins::ProcessorDescription> processors = Processors(board);
  if (!processors.empty()) {
    // "both" satisfies this test and the HOB test below, so the same processors are then described
    // in two places.
    if (board.processor_source == "protocol" || board.processor_source == "both") {
      standins::InstallProcessorInfo(platform, standins::ProcessorInfoRecords(processors),
                                     board.processor_info_revision);
    }
    if (board.processor_source == "hob" || board.processor_source == "both") {
      standins::AddProcessorInfoHob(hobs, processors);
    }
    // Does not depend on processor_source; a board with at least one processor gets it.
    standins::InstallProcessorPackage(platform, {{board.cores_per_package, board.threads_per_core}});
  }
  if (board.cpu_timer_period_fs) {
    // Copied out of the board so that the late step holds its own value.
    std::uint64_t period = *board.cpu_timer_period_fs;
    if (board.cpu_arch_late && options != nullptr) {
      options->after_start.push_back([period](Platform& p) { standins::InstallCpuArch(p, period); });
    } else {
      standins::InstallCpuArch(platform, period);
    }
  }
  if (board.pcd_installed) standins::InstallPcd(platform);
  // Root bridges are installed even when enumeration is "never"; only the bus driver and its hooks
  // are left out then. The index in the board's list is passed along with each bridge.
  std::vector<standins::PciRootBridgeIo*> root_bridges;
  for (std::size_t i = 0; i < board.pci_root_bridges.size(); ++i) {
    root_bridges.push_back(&standins::InstallPciRootBridgeIo(platform, board.pci_root_bridges[i], std::uint32_t(i)));
  }
  if (!root_bridges.empty() && board.pci_enumeration != "never") {
    standins::PciBusDriver& bus = standins::AddPciBusDriver(platform, std::move(root_bridges));
    // Both hooks are added to the bus driver before Enumerate can run, whether that happens below
    // or in a later step.
    standins::AddHotPlugInitStep(platform, bus);
    standins::AddDriverOverrideQuery(platform, bus);
    if (board.pci_enumeration == "after_start" && options != nullptr) {
      // Holds a reference to the bus driver, which must therefore still exist when the step runs.
      options->after_start.push_back([&bus](Platform& p) { bus.Enumerate(p); });
    } else {
      bus.Enumerate(platform);
    }
  }
  if (board.csm_installed) {
    if (board.csm_late && options != nullptr) {
      options->after_start.push_back([](Platform& p) { standins::InstallLegacyBios(p); });
    } else {
      standins::InstallLegacyBios(platform);
    }
  }
  if (!board.firmware_files.empty()) {
    FirmwareVolume& volume = AddFirmwareVolume(platform);
    for (const BoardFirmwareFile& file : board.firmware_files) {
      std::vector<std::vector<std::uint8_t>> sections;
      // Sections are read in the order listed and keep it in the file; the table-file reader is
      // used for their raw bytes.
      for (const auto& path : file.sections) sections.push_back(ReadTableFile(path));
      volume.AddRawSectionFile(file.name, std::move(sections));
    }
  }
  ApplyNorthbridgeStandIns(platform, board, hobs, options);
}

}  // namespace dxesim

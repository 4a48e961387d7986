// A board: a directory with board.toml (what hardware and firmware the board
// has) and the ASL sources of its tables, compiled at build time.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dxesim/board_northbridge.h"
#include "dxesim/board_southbridge.h"
#include "dxesim/platform.h"
#include "dxesim/standins/pci_root_bridge_io.h"

namespace dxesim {

struct BoardPciFunction {
  std::uint8_t bus = 0, device = 0, function = 0;
  std::uint16_t vendor_id = 0xFFFF, device_id = 0xFFFF;
  std::vector<std::pair<std::uint16_t, std::uint8_t>> bytes;  // [offset, value]
};

struct BoardCpuidLeaf {
  std::uint32_t leaf = 0, subleaf = 0;
  std::array<std::uint32_t, 4> regs{};  // eax, ebx, ecx, edx
};

struct BoardVariable {
  std::u16string name;
  EFI_GUID guid{};
  std::uint32_t attributes = 0;
  std::vector<std::uint8_t> data;
};

struct BoardFirmwareFile {
  EFI_GUID name{};
  std::vector<std::filesystem::path> sections;  // compiled table files
};

struct BoardProcessor {
  std::uint32_t apic_id = 0;
  bool enabled = true;
};

struct BoardIoApic {
  std::uint8_t id = 0;
  std::uint64_t address = 0;
  std::uint32_t inputs = 24;
  std::uint8_t version = 0x20;
};

// Simulated time each phase of a boot takes, in microseconds ([timing] in
// board.toml): the work of the firmware around the three images.
struct BoardTiming {
  std::uint64_t load_image_us = 1000;          // the dispatcher reads and loads one image
  std::uint64_t start_image_us = 5000;         // one image's start, besides its own Stalls
  std::uint64_t late_drivers_us = 150000;      // the firmware drivers dispatched after ours
  std::uint64_t end_of_dxe_us = 400000;        // end of DXE to ready to boot: consoles, devices
  std::uint64_t ready_to_boot_us = 800000;     // ready to boot to the loader's ExitBootServices
  std::uint64_t legacy_boot_us = 50000;        // the legacy-boot preparation
  std::uint64_t exit_boot_services_us = 0;
};

struct Board {
  std::string name;
  std::string description;
  std::filesystem::path dir;          // the board's source directory
  std::filesystem::path tables_dir;   // where its compiled tables are
  std::uint64_t ram_top = 0x40000000;
  std::uint64_t ram_above_4g = 0x40000000;  // bytes of RAM above 4 GiB
  std::vector<std::string> order;
  std::uint32_t boot_mode = 0;
  bool legacy_boot = false;
  std::uint16_t lpc_vendor_id = 0x8086, lpc_device_id = 0xFFFF;
  std::uint16_t host_bridge_vendor_id = 0x8086, host_bridge_device_id = 0xFFFF;
  std::vector<BoardPciFunction> pci;
  std::vector<BoardCpuidLeaf> cpuid;
  bool status_code_installed = true;
  std::vector<BoardVariable> variables;
  std::vector<BoardFirmwareFile> firmware_files;
  std::optional<std::filesystem::path> dsdt;  // compiled DSDT for the board ACPI data protocol
  std::vector<BoardProcessor> processors;
  std::string processor_source = "protocol";  // "protocol", "hob" or "both"
  std::uint32_t processor_info_revision = 3;
  std::uint8_t cores_per_package = 1, threads_per_core = 1;
  bool pcd_installed = true;
  std::vector<BoardIoApic> io_apics;
  std::optional<std::uint64_t> cpu_timer_period_fs;  // EFI_CPU_ARCH_PROTOCOL present when set
  bool cpu_arch_late = false;                        // installed after the drivers start
  std::vector<standins::PciRootBridgeDescription> pci_root_bridges;
  // When the PCI bus driver enumerates: "before_start", "after_start" (once
  // the images have started, before end of DXE) or "never".
  std::string pci_enumeration = "after_start";
  bool csm_installed = false;  // EFI_LEGACY_BIOS_PROTOCOL present
  bool csm_late = false;       // installed after the drivers start
  BoardNorthbridge northbridge;  // the north bridge's surroundings (board_northbridge.h)
  BoardTiming timing;
  BoardSouthbridge southbridge;  // the south bridge's surroundings (board_southbridge.h)
};

// The platform a board needs: its RAM below and above 4 GiB.
PlatformOptions PlatformOptionsOf(const Board& board);

// Reads <dir>/board.toml. Throws std::runtime_error naming the file and the
// problem when the description is malformed, or when the board's own ASL
// does not compile (with iasl's messages). Where the tables come from:
// BoardTablesFor below; a board outside the source tree has its tables
// compiled into `table_cache` (a temporary folder when empty).
Board LoadBoard(const std::filesystem::path& dir, const std::filesystem::path& table_cache = {});

// The folder a board's compiled tables are taken from:
// - DXESIM_BOARD_TABLES_DIR when it is set (an override for every board);
// - a board that names another board's tables (`tables_of`): the build
//   tree's tables of that board;
// - a board of the source tree's boards/ folder: the build tree's
//   boards/<folder>, compiled by the build;
// - any other board folder with ASL sources (acpi/*.asl or *.asl) or compiled
//   tables (*.aml, there or in acpi/): each source is compiled with iasl into
//   <table_cache>/<folder> when it is newer than its table there, and each
//   .aml file is taken as it is; a source that does not compile throws with
//   iasl's messages, which name the file and the line;
// - a board folder with no tables of its own: the build tree's tables of the
//   board it names (BoardTablesDir).
std::filesystem::path BoardTablesFor(const std::filesystem::path& dir, const std::optional<std::string>& tables_of,
                                     const std::string& board_name, const std::filesystem::path& table_cache);

// Default place of a board's compiled tables: <build tree>/boards/<name>.
std::filesystem::path BoardTablesDir(const std::string& board_name);

// Reads a compiled table file (throws when it is missing).
std::vector<std::uint8_t> ReadTableFile(const std::filesystem::path& path);

}  // namespace dxesim

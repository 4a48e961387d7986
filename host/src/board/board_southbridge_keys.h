// The south bridge's board keys: read from board.toml, and put on the
// platform (chipset devices, stand-ins, late tables).
#pragma once

#include <toml++/toml.h>

#include <filesystem>

#include "dxesim/board.h"
#include "dxesim/boot.h"

namespace dxesim {

// Reads [sideband], [southbridge_standins], [[pci_device_flag]] and
// [[acpi_table]]. Throws std::runtime_error naming the file and the problem.
void LoadSouthbridgeKeys(const toml::table& doc, const std::filesystem::path& file, BoardSouthbridge& out);

// Attaches the chipset devices and installs the south bridge's stand-ins;
// those that appear after the images started go to options->after_start
// (installed at once when there are no options).
void ApplySouthbridgeBoard(Platform& platform, const Board& board, BootOptions* options);

}  // namespace dxesim

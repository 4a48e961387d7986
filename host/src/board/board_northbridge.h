// Reading and applying the north-bridge keys of board.toml.
#pragma once

#include <toml++/toml.h>

#include <filesystem>

#include "dxesim/board.h"
#include "dxesim/boot.h"
#include "dxesim/hob_builder.h"

namespace dxesim {

// Reads [host_bridge] registers, [graphics], [edid], [memory_info] and the
// protocol sections into board.northbridge; throws std::runtime_error naming
// the file for a malformed key.
void LoadNorthbridgeKeys(const toml::table& doc, const std::filesystem::path& file, Board& board);

// Puts the registers, the graphics function and the HOB on the platform and
// installs (or schedules) the protocol stand-ins.
void ApplyNorthbridgeStandIns(Platform& platform, const Board& board, HobListBuilder& hobs, BootOptions* options);

}  // namespace dxesim

// What a board says about the north bridge's surroundings: host-bridge
// registers, the integrated graphics and its panel, the memory-information
// HOB, and the other firmware drivers' protocols the north bridge meets
// (each present or not, and when it appears).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dxesim/standins/install_phase.h"
#include "dxesim/standins/integrated_graphics.h"
#include "dxesim/standins/memory_info_hob.h"

namespace dxesim {

// A protocol stand-in the board may have, and the phase it appears in.
struct BoardProtocolPresence {
  bool installed = false;
  standins::InstallPhase phase = standins::InstallPhase::kBeforeDrivers;
};

struct BoardNorthbridge {
  // Host bridge (bus 0, device 0, function 0): register 0xE4 and the legacy
  // segments' attribute-map registers 0x80, 0x85 and 0x86 at power-on.
  std::uint32_t host_bridge_capabilities = 0;
  std::uint8_t attribute_map_f0000 = 0, attribute_map_e0000 = 0, attribute_map_e8000 = 0;

  std::optional<standins::GraphicsDescription> graphics;

  BoardProtocolPresence edid;
  std::vector<std::uint8_t> edid_bytes;
  std::optional<std::uint32_t> edid_size;  // SizeOfEdid when it differs from the bytes

  BoardProtocolPresence frame_buffer_check_trigger;
  BoardProtocolPresence frame_buffer_clear_query;
  EFI_STATUS clear_query_answer = EFI_UNSUPPORTED;

  BoardProtocolPresence nb_data_area;
  std::size_t nb_data_area_size = 0x100;

  BoardProtocolPresence setup_option_query;
  std::uint8_t setup_option_answer = 0;

  BoardProtocolPresence legacy_bios_platform;
  BoardProtocolPresence variable_lock;

  std::optional<standins::MemoryInfoDescription> memory_info;
};

}  // namespace dxesim

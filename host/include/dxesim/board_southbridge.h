// What a board says about the south bridge's surroundings: its sideband
// registers, the other firmware drivers' protocols the south bridge uses and
// when they appear, and tables that board drivers install late.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "uefi/base.h"

namespace dxesim {

// When a board's protocol appears: never, before the images start, or once
// every image has started (before end of DXE).
enum class BoardPhase { kNone, kBeforeStart, kAfterStart };

struct BoardDeviceFlag {
  std::uint8_t bus = 0, device = 0, function = 0;
  BoardPhase phase = BoardPhase::kAfterStart;
};

struct BoardLateAcpiTable {
  std::string signature;            // four characters
  std::string oem_table_id;         // up to eight characters
  std::vector<std::uint8_t> body;   // the bytes after the 36-byte header
};

// A UEFI driver image loaded from a firmware file (for the RAID override).
struct BoardUefiDriver {
  std::string name;
  EFI_GUID file{};  // the firmware file name of its image
  std::optional<std::uint16_t> pci_class;  // base class << 8 | sub-class of the controllers it manages
};

struct BoardSouthbridge {
  std::map<std::uint64_t, std::uint32_t> sideband;  // absolute address -> value
  bool s3_save_state = false;
  bool platform_nvs_area = false;
  bool ready_to_boot_message = false;
  bool controller_policy = false;
  BoardPhase setup_fixup_trigger = BoardPhase::kNone;
  BoardPhase controller_policy_trigger = BoardPhase::kNone;
  std::vector<BoardDeviceFlag> device_flags;
  std::vector<BoardLateAcpiTable> late_acpi_tables;
  std::vector<BoardUefiDriver> uefi_drivers;
};

}  // namespace dxesim

// The south bridge's part of the boot summary: the S3 boot script, the
// chipset state (8259 pair, ELCR, 8254, software SMIs, sideband registers),
// the ready-to-boot messages, the platform NVS area and the S3 resume.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "dxesim/platform.h"

namespace dxesim {

// The boot script as the save-state stand-in recorded it (empty without one).
nlohmann::json S3BootScriptJson(Platform& platform);
// Adds "chipset", "ready_to_boot_messages", "platform_nvs_area" and (after
// a simulated resume) "s3_resume" to the summary.
void AddSouthbridgeSummary(Platform& platform, nlohmann::json& summary);
// The lines the human summary shows of them.
std::string SouthbridgeHumanSummary(const nlohmann::json& summary);
// Names the south bridge's protocols in protocol listings.
void RegisterSouthbridgeGuidNames();

}  // namespace dxesim

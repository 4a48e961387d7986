// What a boot leaves behind, for people and for tools: summary.json, the
// published ACPI tables (acpi/*.dat and acpidump.txt) and a short text
// summary.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "dxesim/boot.h"
#include "dxesim/platform.h"

namespace dxesim {

// The boot record as JSON: images and their start status, protocols
// installed and by whom, configuration-table entries, events signalled,
// variables, status codes, resets, platform faults, the leak report and the
// published tables.
nlohmann::json BootSummary(Platform& platform, const BootOutcome& outcome);

// "EFI_SUCCESS", "EFI_NOT_FOUND", ... (hex for a status without a name here).
std::string StatusText(EFI_STATUS status);

// The firmware core's part of the boot record: the simulated time of each
// phase ("phase_times"), the watchdog settings ("watchdog") and the TPL
// warnings ("tpl_warnings"), added to `summary`.
void AddCoreRecord(Platform& platform, const BootOutcome& outcome, nlohmann::json& summary);
// Its lines of the human summary.
std::string CoreRecordText(const nlohmann::json& summary);

// The short human summary dxesim prints.
std::string HumanSummary(const nlohmann::json& summary);

// Writes summary.json and the published tables into `out` (created if needed).
void WriteBootOutputs(Platform& platform, const BootOutcome& outcome, const std::filesystem::path& out,
                      nlohmann::json& summary);

}  // namespace dxesim

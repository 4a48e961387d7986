// Sections that stand-ins add to summary.json: what another firmware
// driver's data looked like at the end of the boot (e.g. the graphics data
// area, the frame buffer).
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "dxesim/platform.h"

namespace dxesim {

// Asks for summary[key] = section() whenever the platform's summary is made.
// A later section of the same key replaces the earlier one.
void AddReportSection(Platform& platform, std::string key, std::function<nlohmann::json()> section);

// Adds the platform's sections to summary.
void AddReportSections(Platform& platform, nlohmann::json& summary);

}  // namespace dxesim

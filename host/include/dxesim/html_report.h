// report.html: one self-contained page that shows a boot to a person — the
// timeline on simulated time, the published tables as the operating system
// finds them, the MP table, the root ports' addresses, the memory held at the
// end of boot and what the start-order and allocation-failure checks compare.
// Nothing on the page is fetched from anywhere when it opens.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace dxesim {

// The page for the boot whose summary is `summary` and whose other outputs
// (acpi/*.dat, mptable.txt) are in `out`. Tables are decoded with `iasl -d`
// when iasl is on PATH, and by their headers otherwise.
std::string HtmlReport(const nlohmann::json& summary, const std::filesystem::path& out);

// Writes HtmlReport into out/report.html.
void WriteHtmlReport(const nlohmann::json& summary, const std::filesystem::path& out);

}  // namespace dxesim

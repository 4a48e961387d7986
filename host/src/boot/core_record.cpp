// The firmware core's part of the boot summary: phase times, watchdog
// settings and TPL warnings.
#include <sstream>

#include "dxesim/boot_report.h"
#include "dxesim/events.h"
#include "dxesim/hex_text.h"

namespace dxesim {
namespace {

using json = nlohmann::json;

// Times arrive in 100 ns ticks. The divisions below are integer, so a part of a microsecond is
// dropped: 19 ticks are recorded as 1 us.
constexpr std::uint64_t kTicksPerMicrosecond = 10;

// A level between the named ones falls through to its decimal number, so a TPL of 5 is recorded as
// "5".
std::string TplName(std::uint64_t tpl) {
  switch (tpl) {
    case TPL_APPLICATION: return "TPL_APPLICATION";
    case TPL_CALLBACK: return "TPL_CALLBACK";
    case TPL_NOTIFY: return "TPL_NOTIFY";
    case TPL_HIGH_LEVEL: return "TPL_HIGH_LEVEL";
    default: return std::to_string(tpl);
  }
}

}  // namespace

// Each list is assigned as an empty array before it is filled, so the keys exist even when nothing
// was recorded, and a second call replaces the lists instead of extending them.
void AddCoreRecord(Platform& platform, const BootOutcome& outcome, json& summary) {
  summary["phase_times"] = json::array();
  for (const PhaseTime& p : outcome.phase_times) {
    summary["phase_times"].push_back({{"phase", p.phase},
                                      {"start_us", p.start / kTicksPerMicrosecond},
                                      {"end_us", p.end / kTicksPerMicrosecond}});
  }
  summary["watchdog"] = json::array();
  for (const WatchdogRecord& w : platform.events().WatchdogSettings()) {
    summary["watchdog"].push_back({{"by", w.by},
                                   {"time_us", w.time / kTicksPerMicrosecond},
                                   {"timeout_s", w.timeout},
                                   {"code", HexText(w.code)},
                                   {"status", StatusText(w.status)}});
  }
  summary["tpl_warnings"] = json::array();
  for (const TplWarning& w : platform.faults().tpl_warnings()) {
    summary["tpl_warnings"].push_back({{"image", w.image},
                                       {"service", w.service},
                                       {"tpl", TplName(w.tpl)},
                                       {"allowed_up_to", TplName(w.limit)},
                                       {"calls", w.count}});
  }
}

// Reads back the keys AddCoreRecord writes. The contains tests come first because operator[] on a
// const json must not be given a missing key. Empty lists print nothing, not even a heading.
std::string CoreRecordText(const json& s) {
  std::ostringstream out;
  if (s.contains("phase_times") && !s["phase_times"].empty()) {
    out << "simulated time:\n";
    for (const auto& p : s["phase_times"]) {
      const std::uint64_t start = p["start_us"].get<std::uint64_t>(), end = p["end_us"].get<std::uint64_t>();
      // Milliseconds with one decimal, cut rather than rounded: 12370 us gives 12370 / 1000 = 12
      // and 370 / 100 = 3, so "12.3 ms".
      out << "  " << p["phase"].get<std::string>() << ": " << start / 1000 << "." << (start % 1000) / 100 << " ms - "
          << end / 1000 << "." << (end % 1000) / 100 << " ms\n";
    }
  }
  if (s.contains("tpl_warnings") && !s["tpl_warnings"].empty()) {
    out << "TPL warnings: " << s["tpl_warnings"].size() << "\n";
    for (const auto& w : s["tpl_warnings"]) {
      out << "  " << w["image"].get<std::string>() << ": " << w["service"].get<std::string>() << " at "
          << w["tpl"].get<std::string>() << " (allowed up to " << w["allowed_up_to"].get<std::string>() << "), "
          << w["calls"].get<unsigned>() << (w["calls"].get<unsigned>() == 1 ? " call\n" : " calls\n");
    }
  }
  return out.str();
}

}  // namespace dxesim

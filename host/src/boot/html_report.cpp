/*
 * Turns the summary of a boot, together with the table files saved in the output folder, into one
 * HTML page with its style inline. HtmlReport drives the work: it first loads the ACPI tables,
 * with their bytes and, where iasl is available, their disassembly, because both the tables
 * section and the root-ports section read them. The section functions then append to one shared
 * string stream in page order, each closing the section it opens. Who and What reduce differently
 * shaped JSON entries to the same two columns, and Cell escapes text as it enters a table cell.
 * The last section prints the summary keys that are not in a set of names, which is built partly
 * from the timeline's list of kinds.
 */
#include "dxesim/html_report.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

#include "dxesim/hex_text.h"
#include "dxesim/run_program.h"

namespace dxesim {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// --- Text helpers -------------------------------------------------------

std::string Escape(const std::string& text) {
  // Works on one input character at a time, so the & of an entity it has just written is not
  // escaped again. The single quote passes unchanged, so an attribute holding escaped text must be
  // written in double quotes.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// A string comes back without its JSON quotes; other values come back as JSON text, such as 42,
// true or null.
std::string Scalar(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

// Binary mode keeps the bytes exactly as stored, which the checksums depend on. A file that cannot
// be opened gives an empty vector, not an error.
std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file that cannot be opened reads as empty text, which MpTableSection takes to mean that there
// is no table.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The summary's words for who did something, in the order they are tried.
constexpr const char* kWhoKeys[] = {"by", "installed_by", "image", "owner"};

// Returns the key rather than its value, so that What can leave out exactly the field that Who
// shows. An entry with both "installed_by" and "image" yields "installed_by", and its image stays
// among the other fields.
std::string WhoKey(const json& entry) {
  if (!entry.is_object()) return {};
  for (const char* key : kWhoKeys) {
    if (entry.contains(key) && entry[key].is_string()) return key;
  }
  return {};
}

std::string Who(const json& entry) {
  std::string key = WhoKey(entry);
  return key.empty() ? std::string() : entry[key].get<std::string>();
}

// Every field of an entry but the time and who did it, as "key=value".
std::string What(const json& entry) {
  // An entry that is a bare value has no fields to pick from, so it is shown whole.
  if (!entry.is_object()) return Scalar(entry);
  const std::string who = WhoKey(entry);
  std::string out;
  // The object is walked in key order, not in the order the fields were added. {"time": 50, "by":
  // "A", "size": 8, "event": "x"} becomes "event=x  size=8".
  for (auto it = entry.begin(); it != entry.end(); ++it) {
    if (it.key() == "time" || it.key() == who) continue;
    if (!out.empty()) out += "  ";
    out += it.key() + "=" + (it->is_primitive() ? Scalar(*it) : it->dump());
  }
  return out;
}

// --- ACPI tables ----------------------------------------------------------

constexpr std::size_t kHeaderLength = 36;
// The ACPI 1.0 part of the RSDP, which has a checksum of its own apart from the one over the
// extended structure.
constexpr std::size_t kRsdpV1Length = 20;

// Reads past the end give 0, so the header decoder can ask for fields a short table does not have.
// Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not fit
// a signed int. The bytes 78 56 34 12 read as 0x12345678.
std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  if (at + 4 > b.size()) return 0;
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}

// The halves are bounds-checked separately: with only the low four bytes present, the result is
// the low half with zeros above it.
std::uint64_t Le64(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint64_t(Le32(b, at)) | std::uint64_t(Le32(b, at + 4)) << 32;
}

// Bytes that are not printable ASCII become dots, so padding stays visible and the field keeps its
// width. Near the end of the table the result is shorter than asked for.
std::string Chars(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t length) {
  std::string out;
  for (std::size_t i = at; i < at + length && i < b.size(); ++i) {
    out += (b[i] >= 0x20 && b[i] < 0x7F) ? char(b[i]) : '.';
  }
  return out;
}

// The sum wraps at 256, as ACPI checksums do: F0 and 10 add up to 0x100, which is 0. A length
// beyond the bytes present fails even when the bytes that are there sum to zero.
bool SumsToZero(const std::vector<std::uint8_t>& b, std::size_t length) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < length && i < b.size(); ++i) sum = std::uint8_t(sum + b[i]);
  return sum == 0 && length <= b.size();
}

// One row of a table's header list, held as plain text; TablesSection escapes it when it writes
// the row.
struct HeaderField {
  std::string name, value;
};

// The header fields as the operating system reads them, and whether the
// table's checksum holds over the bytes published.
std::vector<HeaderField> DecodeHeader(const std::string& signature, const std::vector<std::uint8_t>& b,
                                      bool* checksum_ok) {
  std::vector<HeaderField> fields;
  // The layout is chosen by the signature the summary gives, not by the one in the bytes. The RSDP
  // has its own layout; its first 20 bytes must sum to zero, and from 36 bytes up the whole Length
  // must as well.
  if (signature == "RSDP") {
    fields = {{"Signature", Chars(b, 0, 8)},
              {"Checksum", HexText(b.size() > 8 ? b[8] : 0, 2)},
              {"OEM ID", Chars(b, 9, 6)},
              {"Revision", std::to_string(b.size() > 15 ? b[15] : 0)},
              {"RSDT address", HexText(Le32(b, 16), 8)},
              {"Length", std::to_string(Le32(b, 20))},
              {"XSDT address", HexText(Le64(b, 24), 16)}};
    *checksum_ok = SumsToZero(b, kRsdpV1Length) && (b.size() < 36 || SumsToZero(b, Le32(b, 20)));
    return fields;
  }
  // The FACS shares only the signature and length positions with the common header, so it needs
  // its own offsets.
  if (signature == "FACS") {
    fields = {{"Signature", Chars(b, 0, 4)},
              {"Length", std::to_string(Le32(b, 4))},
              {"Hardware signature", HexText(Le32(b, 8), 8)},
              {"Version", std::to_string(b.size() > 32 ? b[32] : 0)}};
    *checksum_ok = true;  // the FACS carries no checksum
    return fields;
  }
  // The direct reads of b[8] and b[9] below rely on this test; the other readers check their own
  // bounds.
  if (b.size() < kHeaderLength) {
    *checksum_ok = false;
    return {{"Bytes", std::to_string(b.size()) + " (shorter than a header)"}};
  }
  // The checksum runs over the table's own Length field, not over the size of the file. A table
  // that states 100 bytes but has 90 on disk is reported as wrong.
  fields = {{"Signature", Chars(b, 0, 4)},         {"Length", std::to_string(Le32(b, 4))},
            {"Revision", std::to_string(b[8])},   {"Checksum", HexText(b[9], 2)},
            {"OEM ID", Chars(b, 10, 6)},          {"OEM table ID", Chars(b, 16, 8)},
            {"OEM revision", HexText(Le32(b, 24), 8)}, {"Creator ID", Chars(b, 28, 4)},
            {"Creator revision", HexText(Le32(b, 32), 8)}};
  *checksum_ok = SumsToZero(b, Le32(b, 4));
  return fields;
}

// `iasl -d` of one table file, without iasl's banner; empty when iasl is
// missing or cannot read the table.
std::string Disassemble(const fs::path& table_file, const fs::path& scratch) {
  // The error_code form makes a failed copy return empty text instead of throwing, so one
  // unreadable file does not stop the report.
  std::error_code ec;
  const fs::path copy = scratch / table_file.filename();
  fs::copy_file(table_file, copy, fs::copy_options::overwrite_existing, ec);
  if (ec) return {};
  ProgramResult r = RunProgram({"iasl", "-d", copy.string()});
  fs::path dsl = copy;
  // iasl names its output after the input, so a copy called dsdt.aml is looked for as dsdt.dsl in
  // the scratch folder.
  dsl.replace_extension(".dsl");
  // Output is used only if iasl ran, exited with 0 and left the file; otherwise the table is shown
  // by its header fields alone.
  if (!r.started || r.exit_code != 0 || !fs::exists(dsl)) return {};
  return ReadText(dsl);
}

// One table through the whole report: LoadTables fills it, and the sections only read it.
struct PublishedTable {
  json entry;
  // Used both as the id of the table's details block and as the target of the links in the tree,
  // so the two must come from this one field.
  std::string anchor;
  // Empty when the entry names no file or the file cannot be read; DecodeHeader accepts that.
  std::vector<std::uint8_t> bytes;
  // The disassembly, not yet escaped, because RootPortsSection searches it as source text. Empty
  // when there is none.
  std::string decoded;
};

// Gives one element for each summary entry, in the same order, even when its file is missing, so
// the page still lists that table.
std::vector<PublishedTable> LoadTables(const json& summary, const fs::path& out, bool decode) {
  std::vector<PublishedTable> tables;
  if (!summary.contains("acpi_tables") || !summary["acpi_tables"].is_array()) return tables;
  // iasl writes its .dsl beside the table: each report disassembles copies
  // in a folder of its own.
  std::string scratch_template = (fs::temp_directory_path() / "dxesim-iasl-XXXXXX").string();
  // mkdtemp replaces the X's in the string itself, so the path below can only be built after this
  // call. When decode is false the && stops before it and no folder is made.
  const bool have_scratch = decode && mkdtemp(scratch_template.data()) != nullptr;
  const fs::path scratch = scratch_template;
  for (const json& entry : summary["acpi_tables"]) {
    PublishedTable t;
    t.entry = entry;
    std::string file = entry.value("file", std::string());
    // Takes the file name without folder or extension: "acpi/dsdt.aml" gives "table-dsdt". Links
    // reach the right table only while these stems differ from each other.
    t.anchor = "table-" + fs::path(file).stem().string();
    if (!file.empty()) t.bytes = ReadBytes(out / file);
    // The RSDP lacks the common table header, so it is not handed to iasl and appears by its
    // decoded fields only.
    if (have_scratch && !file.empty() && entry.value("signature", std::string()) != "RSDP") {
      t.decoded = Disassemble(out / file, scratch);
    }
    tables.push_back(std::move(t));
  }
  std::error_code ec;
  // Removed only if it was created here, and a failure to remove it is ignored because the tables
  // are already in memory.
  if (have_scratch) fs::remove_all(scratch, ec);
  return tables;
}

// --- Page pieces ------------------------------------------------------------

constexpr const char* kStyle = R"(
body { font: 14px/1.4 system-ui, sans-serif; margin: 0; color: #1d232b; background: #f6f7f9; }
header { background: #22303f; color: #fff; padding: 12px 24px; }
header h1 { margin: 0; font-size: 20px; }
header .result { font-weight: bold; }
header .ok { color: #8fe39a; } header .bad { color: #ff9b8f; }
nav { padding: 8px 24px; background: #e3e8ee; position: sticky; top: 0; }
nav a { margin-right: 16px; color: #22303f; }
section { padding: 8px 24px 16px; }
h2 { font-size: 17px; border-bottom: 1px solid #c7ced6; padding-bottom: 4px; }
table { border-collapse: collapse; background: #fff; margin: 4px 0 12px; }
th, td { border: 1px solid #d5dbe1; padding: 3px 8px; text-align: left; vertical-align: top; font-size: 13px; }
th { background: #edf0f3; }
td.what { font-family: ui-monospace, monospace; font-size: 12px; }
tr.fault td { background: #ffe1dd; font-weight: bold; }
tr.warning td { background: #fff3cc; }
tr.reset td { background: #e5dcff; }
tr.phase td { background: #dcebf9; font-weight: bold; }
pre { background: #fff; border: 1px solid #d5dbe1; padding: 8px; overflow-x: auto; font-size: 12px; max-height: 480px; }
ul.tree, ul.tree ul { list-style: none; padding-left: 20px; }
ul.tree li::before { content: "\2514\2500 "; color: #8a96a3; }
.bad-checksum { color: #b3261e; font-weight: bold; }
details { background: #fff; border: 1px solid #d5dbe1; margin: 6px 0; padding: 4px 8px; }
summary { cursor: pointer; font-family: ui-monospace, monospace; }
)";

// Callers pass raw text; passing text that is already escaped would show the entities on the page.
// The class name is written as it is, so it must be a plain literal such as "what".
std::string Cell(const std::string& text, const char* css = nullptr) {
  return css != nullptr ? "<td class=\"" + std::string(css) + "\">" + Escape(text) + "</td>"
                        : "<td>" + Escape(text) + "</td>";
}

// Timeline: every list of the summary whose entries tell what happened
// during the boot, on simulated time in microseconds. Phases come from
// phase_times (start_us, end_us); any other entry carrying a "time" holds it
// in the firmware's 100 ns units.
struct TimelineRow {
  // In microseconds. Left unset for an entry without a time, which is different from 0, the start
  // of the platform.
  std::optional<double> time;
  std::string kind, who, what, css;
};

// A double here, so fractions survive the division: 15 ticks become 1.5 us.
constexpr double kTicksPerMicrosecond = 10;

// The order matters: it decides which row comes first among equal times and among entries without
// a time. HtmlReport also takes these names as already shown, so a kind added here leaves the last
// section by itself.
constexpr const char* kTimelineKinds[] = {
    "images",          "events_signalled",    "notifications",  "protocols",      "variable_writes",
    "configuration_table_changes", "s3_boot_script", "status_codes", "resets",   "faults",
    "tpl_warnings",    "watchdog"};

// The names must match the tr rules in kStyle. An empty result makes TimelineSection write the row
// without a class attribute.
const char* RowClass(const std::string& kind) {
  if (kind == "faults") return "fault";
  if (kind == "tpl_warnings" || kind == "warnings") return "warning";
  if (kind == "resets") return "reset";
  return "";
}

// An image's start status is known when its start phase ends.
std::optional<double> ImageStartEnd(const json& summary, const std::string& image) {
  if (!summary.contains("phase_times")) return std::nullopt;
  for (const json& p : summary["phase_times"]) {
    // Matches the exact phase name, so the image "PciBus" needs a phase called "start PciBus". The
    // first match with a numeric end is used.
    if (p.value("phase", "") == "start " + image && p.contains("end_us") && p["end_us"].is_number()) {
      return p["end_us"].get<double>();
    }
  }
  return std::nullopt;
}

std::vector<TimelineRow> Timeline(const json& summary) {
  std::vector<TimelineRow> rows;
  // Phase rows are added before the others, and the stable sort relies on that to keep a phase
  // ahead of an entry with the same time.
  if (summary.contains("phase_times") && summary["phase_times"].is_array()) {
    for (const json& p : summary["phase_times"]) {
      TimelineRow row;
      if (p.contains("start_us") && p["start_us"].is_number()) row.time = p["start_us"].get<double>();
      row.kind = "phase";
      row.what = p.value("phase", "") + (p.contains("end_us") ? " (until " + Scalar(p["end_us"]) + " us)" : "");
      row.css = "phase";
      rows.push_back(std::move(row));
    }
  } else if (summary.contains("phases") && summary["phases"].is_array()) {
    // Used only when phase_times is absent or not an array; these phases are bare values, so their
    // rows have no time and sort after the timed ones.
    for (const json& p : summary["phases"]) rows.push_back({std::nullopt, "phase", "", Scalar(p), "phase"});
  }
  for (const char* kind : kTimelineKinds) {
    if (!summary.contains(kind) || !summary[kind].is_array()) continue;
    for (const json& entry : summary[kind]) {
      TimelineRow row;
      if (entry.is_object() && entry.contains("time") && entry["time"].is_number()) {
        // A "time" of 12345 ticks is placed at 1234.5 us, on the same scale as the phases'
        // start_us.
        row.time = entry["time"].get<double>() / kTicksPerMicrosecond;
      } else if (std::string(kind) == "images") {
        // An image's own "time" is preferred; without one, the row takes the end of the image's
        // start phase, and stays untimed if there is no such phase.
        row.time = ImageStartEnd(summary, entry.value("name", ""));
      }
      row.kind = kind;
      row.who = Who(entry);
      row.what = What(entry);
      row.css = RowClass(kind);
      rows.push_back(std::move(row));
    }
  }
  // Timed entries in time order (a phase before what happens at its start);
  // the rest keep the summary's order after them.
  std::stable_sort(rows.begin(), rows.end(), [](const TimelineRow& a, const TimelineRow& b) {
    // Once this line is passed, both rows have a time or both lack one, so the dereferences below
    // are valid. Two untimed rows compare as equal and keep their order: unset, 30, 10 sorts to
    // 10, 30, unset.
    if (a.time.has_value() != b.time.has_value()) return a.time.has_value();
    return a.time.has_value() && *a.time < *b.time;
  });
  return rows;
}

void TimelineSection(std::ostringstream& page, const json& summary) {
  page << "<section id=\"timeline\"><h2>Boot timeline</h2>\n"
          "<p>Simulated time in microseconds from the platform's start; entries that carry no time follow the "
          "timed ones in the order the boot recorded them.</p>\n";
  page << "<table><tr><th>time (us)</th><th>kind</th><th>who</th><th>what</th></tr>\n";
  for (const TimelineRow& row : Timeline(summary)) {
    // The time goes through json so that it prints in the shortest form that keeps its value, such
    // as 1234.5, rather than with the stream's six digits.
    page << "<tr" << (row.css.empty() ? "" : " class=\"" + row.css + "\"") << " data-kind=\"" << Escape(row.kind)
         << "\">" << Cell(row.time ? json(*row.time).dump() : "") << Cell(row.kind) << Cell(row.who)
         << Cell(row.what, "what") << "</tr>\n";
  }
  page << "</table></section>\n";
}

void ImagesSection(std::ostringstream& page, const json& summary) {
  page << "<section id=\"images\"><h2>Images</h2><table><tr><th>image</th><th>loaded</th><th>started</th>"
          "<th>status</th></tr>\n";
  if (summary.contains("images")) {
    for (const json& image : summary["images"]) {
      // A missing "loaded" or "started" shows as null. The defaults of value() cover absent keys
      // only: a "name" or "status" that holds something other than a string throws.
      page << "<tr class=\"image\">" << Cell(image.value("name", "")) << Cell(Scalar(image.value("loaded", json())))
           << Cell(Scalar(image.value("started", json()))) << Cell(image.value("status", "")) << "</tr>\n";
    }
  }
  page << "</table></section>\n";
}

// The result is not escaped, so callers do that where they write it into markup.
std::string TableLabel(const PublishedTable& t) {
  return t.entry.value("signature", "????") + " @ " + t.entry.value("address", "?");
}

void TableTree(std::ostringstream& page, const std::vector<PublishedTable>& tables) {
  // RSDP, the root tables below it, and every other table below the root
  // tables that list it (or the table it is reached from).
  auto link = [](const PublishedTable& t) {
    return "<a href=\"#" + t.anchor + "\">" + Escape(TableLabel(t)) + "</a>";
  };
  // Builds the list below one root table, chosen by signature. A table listed in both the RSDT and
  // the XSDT therefore appears under each of them.
  auto children = [&](const std::string& parent) {
    std::string items;
    for (const PublishedTable& t : tables) {
      const std::string sig = t.entry.value("signature", "");
      const bool listed = (parent == "RSDT" && t.entry.value("in_rsdt", false)) ||
                          (parent == "XSDT" && t.entry.value("in_xsdt", false));
      // Applies only to tables neither root lists; the parent's name may stand anywhere in the
      // "reached_from" text.
      const bool reached = !t.entry.value("in_rsdt", false) && !t.entry.value("in_xsdt", false) &&
                           t.entry.value("reached_from", "").find(parent) != std::string::npos;
      if (sig != "RSDP" && sig != "RSDT" && sig != "XSDT" && (listed || reached)) {
        items += "<li>" + link(t) + "</li>";
      }
    }
    // No list is written for a root without children, so the page gets no empty ul element.
    return items.empty() ? std::string() : "<ul>" + items + "</ul>";
  };
  page << "<ul class=\"tree\">";
  // The root tables hang below the RSDP by their signatures, not by following its addresses.
  // Without an RSDP entry the tree stays empty.
  for (const PublishedTable& rsdp : tables) {
    if (rsdp.entry.value("signature", "") != "RSDP") continue;
    page << "<li>" << link(rsdp) << "<ul>";
    for (const PublishedTable& root : tables) {
      const std::string sig = root.entry.value("signature", "");
      if (sig != "RSDT" && sig != "XSDT") continue;
      page << "<li>" << link(root) << children(sig) << "</li>";
    }
    page << "</ul></li>";
  }
  // Tables reached from a FADT (FACS, DSDT) hang below the FADT in the
  // details list; the tree lists any table no root table names.
  std::string others;
  // Collects the tables outside both roots, each with the text saying how it was reached.
  for (const PublishedTable& t : tables) {
    const std::string sig = t.entry.value("signature", "");
    if (sig == "RSDP" || sig == "RSDT" || sig == "XSDT") continue;
    if (!t.entry.value("in_rsdt", false) && !t.entry.value("in_xsdt", false)) {
      others += "<li>" + link(t) + " <small>(" + Escape(t.entry.value("reached_from", "")) + ")</small></li>";
    }
  }
  page << "</ul>";
  if (!others.empty()) page << "<p>Reached through other tables:</p><ul class=\"tree\">" << others << "</ul>";
}

// The flag says whether iasl was found, not whether each table could be decoded; a table iasl
// failed on simply has no pre block.
void TablesSection(std::ostringstream& page, const std::vector<PublishedTable>& tables, bool decoded) {
  page << "<section id=\"tables\"><h2>Published ACPI tables</h2>\n";
  if (tables.empty()) {
    page << "<p>No table was published.</p></section>\n";
    return;
  }
  TableTree(page, tables);
  page << "<p>" << (decoded ? "Contents decoded with <code>iasl -d</code>."
                            : "iasl is not installed: tables are shown by their headers.")
       << "</p>\n";
  for (const PublishedTable& t : tables) {
    const std::string sig = t.entry.value("signature", "");
    bool checksum_ok = false;
    std::vector<HeaderField> fields = DecodeHeader(sig, t.bytes, &checksum_ok);
    // Each name brings its own leading space, so a table in both roots reads ", in RSDT XSDT" and
    // one in neither adds nothing.
    std::string membership;
    if (t.entry.value("in_rsdt", false)) membership += " RSDT";
    if (t.entry.value("in_xsdt", false)) membership += " XSDT";
    // The size here comes from the summary, while the Length row below is decoded from the saved
    // bytes, so the two can be compared on the page.
    page << "<details class=\"acpi-table\" id=\"" << t.anchor << "\" data-signature=\"" << Escape(sig)
         << "\"><summary>" << Escape(TableLabel(t)) << ", " << t.entry.value("length", 0) << " bytes, by "
         << Escape(t.entry.value("installed_by", "?")) << (membership.empty() ? "" : ", in" + Escape(membership))
         << ", checksum "
         << (checksum_ok ? "<span class=\"good-checksum\">right</span>" : "<span class=\"bad-checksum\">wrong</span>")
         << "</summary>\n<table>";
    for (const HeaderField& f : fields) page << "<tr><th>" << Escape(f.name) << "</th>" << Cell(f.value) << "</tr>";
    page << "<tr><th>File</th>" << Cell(t.entry.value("file", "")) << "</tr></table>\n";
    if (!t.decoded.empty()) page << "<pre>" << Escape(t.decoded) << "</pre>\n";
    page << "</details>\n";
  }
  page << "</section>\n";
}

void MpTableSection(std::ostringstream& page, const json& summary, const fs::path& out) {
  page << "<section id=\"mptable\"><h2>MP configuration table</h2>\n";
  // The text file and the summary's "mptable" object are shown independently; only the text
  // decides whether the message about a missing table appears.
  std::string text = ReadText(out / "mptable.txt");
  if (summary.contains("mptable") && summary["mptable"].is_object()) {
    page << "<table>";
    for (auto it = summary["mptable"].begin(); it != summary["mptable"].end(); ++it) {
      page << "<tr><th>" << Escape(it.key()) << "</th>" << Cell(it->is_primitive() ? Scalar(*it) : it->dump(), "what")
           << "</tr>";
    }
    page << "</table>\n";
  }
  if (!text.empty()) {
    page << "<pre>" << Escape(text) << "</pre>\n";
  } else {
    page << "<p>No MP table was found in the legacy region.</p>\n";
  }
  page << "</section>\n";
}

// Each root port's _ADR as the published DSDT states it, read from its
// disassembly: the Name (_ADR, ...) that follows Device (RPnn).
void RootPortsSection(std::ostringstream& page, const std::vector<PublishedTable>& tables) {
  page << "<section id=\"root-ports\"><h2>Root ports</h2>\n";
  std::string rows;
  for (const PublishedTable& t : tables) {
    // Without a disassembly there is nothing to search, so with iasl absent this section reports
    // that no root port was found.
    if (t.entry.value("signature", "") != "DSDT" || t.decoded.empty()) continue;
    const std::string& dsl = t.decoded;
    for (std::size_t at = dsl.find("Device (RP"); at != std::string::npos; at = dsl.find("Device (RP", at + 1)) {
      // Skips the 8 characters of "Device (" and takes the four of an ACPI name, such as RP01.
      const std::string device = dsl.substr(at + 8, 4);
      // The next device of whatever name bounds the search. Without this limit, a port that has no
      // _ADR would be given the one of the device after it.
      const std::size_t next_device = dsl.find("Device (", at + 1);
      const std::size_t adr = dsl.find("Name (_ADR, ", at);
      if (adr == std::string::npos || (next_device != std::string::npos && adr > next_device)) continue;
      // "Name (_ADR, " is 12 characters long, so the value starts at adr + 12. For "Name (_ADR,
      // 0x001C0000)" the length end - adr - 12 is 10, which gives 0x001C0000.
      const std::size_t end = dsl.find(')', adr + 12);
      rows += "<tr>" + Cell(t.entry.value("address", "")) + Cell(device) +
              Cell(dsl.substr(adr + 12, end == std::string::npos ? 0 : end - adr - 12), "what") + "</tr>";
    }
  }
  if (rows.empty()) {
    page << "<p>No root port found in a decoded DSDT.</p>";
  } else {
    page << "<table><tr><th>DSDT</th><th>device</th><th>_ADR</th></tr>" << rows << "</table>";
  }
  page << "</section>\n";
}

void MemorySection(std::ostringstream& page, const json& summary) {
  page << "<section id=\"memory\"><h2>Memory held at the end of boot</h2>\n";
  // Keyed by image and memory type, holding the number of allocations and their bytes; the map's
  // order also sorts the rows.
  std::map<std::pair<std::string, std::string>, std::pair<std::size_t, std::uint64_t>> held;
  if (summary.contains("leaks")) {
    for (const json& leak : summary["leaks"]) {
      // The first use of a key creates a slot of zeros. Two entries of 4096 and 64 bytes with the
      // same image and type end as 2 allocations and 4160 bytes.
      auto& slot = held[{leak.value("image", "?"), leak.value("type", "?")}];
      ++slot.first;
      // The type of the default is the type value() returns, so the 64-bit zero keeps large sizes
      // from being narrowed to int.
      slot.second += leak.value("bytes", std::uint64_t(0));
    }
  }
  page << "<table><tr><th>image</th><th>memory type</th><th>allocations</th><th>bytes</th></tr>";
  for (const auto& [key, value] : held) {
    page << "<tr>" << Cell(key.first) << Cell(key.second) << Cell(std::to_string(value.first))
         << Cell(std::to_string(value.second)) << "</tr>";
  }
  page << "</table></section>\n";
}

// What the start-order and allocation-failure checks hold a boot to: the
// operating system's view of it (summary.json's "compared"), every table
// byte for byte but the fields named as set aside, and the variables.
void ChecksSection(std::ostringstream& page, const json& summary) {
  page << "<section id=\"checks\"><h2>What the start-order and allocation-failure checks compare</h2>\n"
          "<p>Another boot of this board (another start order, a failed allocation) must leave the operating "
          "system the same tables byte for byte, apart from the fields named here as set aside (they hold "
          "addresses, or checksums over addresses), the same variables and the same configuration-table "
          "GUIDs.</p>";
  if (!summary.contains("compared") || !summary["compared"].is_object()) {
    page << "<p>This boot recorded no view to compare.</p></section>\n";
    return;
  }
  // From here on the members are read with operator[] on const json, so "tables", "variables" and
  // "problems" must exist, and so must "set_aside", "length" and "fields" in each table and "size"
  // in each variable.
  const json& compared = summary["compared"];
  page << "<table><tr><th>table</th><th>bytes</th><th>named fields</th><th>set aside</th><th>checksum</th></tr>";
  for (const json& t : compared["tables"]) {
    std::string aside;
    // The separator is added only before the second and later names, giving "a, b"; an empty list
    // is shown as "(none)".
    for (const json& f : t["set_aside"]) aside += (aside.empty() ? "" : ", ") + f.get<std::string>();
    page << "<tr class=\"compared-table\">" << Cell(t.value("name", "")) << Cell(Scalar(t["length"]))
         << Cell(Scalar(t["fields"])) << Cell(aside.empty() ? "(none)" : aside, "what")
         << Cell(t.value("checksum_valid", false) ? "right" : "wrong") << "</tr>";
  }
  page << "</table><table><tr><th>variable</th><th>bytes</th><th>compared</th></tr>";
  for (const json& v : compared["variables"]) {
    page << "<tr>" << Cell(v.value("name", "")) << Cell(Scalar(v["size"]))
         << Cell(v.value("set_aside", false) ? "set aside (an address)" : "byte for byte") << "</tr>";
  }
  page << "</table>";
  if (!compared["problems"].empty()) {
    page << "<p class=\"bad-checksum\">What the operating system would stumble on:</p><ul>";
    for (const json& p : compared["problems"]) page << "<li>" << Escape(Scalar(p)) << "</li>";
    page << "</ul>";
  }
  page << "</section>\n";
}

// Everything else the summary holds, so that what a boot records is on the
// page even before the page knows how to show it.
void RestSection(std::ostringstream& page, const json& summary, const std::set<std::string>& shown) {
  page << "<section id=\"more\"><h2>Everything else in summary.json</h2>\n";
  for (auto it = summary.begin(); it != summary.end(); ++it) {
    if (shown.count(it.key()) != 0) continue;
    page << "<h3>" << Escape(it.key()) << "</h3>";
    if (it->is_array()) {
      page << "<table>";
      // What leaves out "time", so a list whose times matter belongs in kTimelineKinds rather than
      // here.
      for (const json& entry : *it) page << "<tr>" << Cell(Who(entry)) << Cell(What(entry), "what") << "</tr>";
      page << "</table>\n";
    } else {
      page << "<pre>" << Escape(it->is_primitive() ? Scalar(*it) : it->dump(2)) << "</pre>\n";
    }
  }
  page << "</section>\n";
}

}  // namespace

std::string HtmlReport(const json& summary, const fs::path& out) {
  // Asked once, so that the decoding and the sentence above the tables agree on whether iasl is
  // there.
  const bool decode = ProgramAvailable("iasl");
  std::vector<PublishedTable> tables = LoadTables(summary, out, decode);
  // A summary without "succeeded" is reported as a failed boot.
  const bool succeeded = summary.value("succeeded", false);
  const std::string board = summary.contains("board") && summary["board"].is_string()
                                ? summary["board"].get<std::string>()
                                : std::string();
  std::ostringstream page;
  // The content policy allows inline styles and nothing else, so a script, image or font added to
  // the page will not load until the policy is changed too. The links in the nav bar must match
  // the section ids written by the functions called below.
  page << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
          "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">"
          "<title>dxesim boot"
       << (board.empty() ? "" : " on " + Escape(board)) << "</title><style>" << kStyle << "</style></head><body>\n"
       << "<header><h1>dxesim boot" << (board.empty() ? "" : " on " + Escape(board)) << "</h1><span class=\"result "
       << (succeeded ? "ok\">boot succeeded" : "bad\">boot failed") << "</span> &middot; "
       << (summary.contains("faults") ? summary["faults"].size() : 0) << " platform faults &middot; " << tables.size()
       << " published tables</header>\n"
       << "<nav><a href=\"#timeline\">Timeline</a><a href=\"#images\">Images</a><a href=\"#tables\">ACPI tables</a>"
          "<a href=\"#mptable\">MP table</a><a href=\"#root-ports\">Root ports</a><a href=\"#memory\">Memory</a>"
          "<a href=\"#checks\">Compared</a><a href=\"#more\">More</a></nav>\n";
  TimelineSection(page, summary);
  ImagesSection(page, summary);
  TablesSection(page, tables, decode);
  MpTableSection(page, summary, out);
  RootPortsSection(page, tables);
  MemorySection(page, summary);
  ChecksSection(page, summary);
  std::set<std::string> shown(std::begin(kTimelineKinds), std::end(kTimelineKinds));
  // These keys are kept out of the last section. A key that gains a section of its own must be
  // added here, or it will be printed twice.
  shown.insert({"acpi_tables", "leaks", "variables", "succeeded", "mptable", "board", "phases", "phase_times",
                "configuration_table", "compared"});
  RestSection(page, summary, shown);
  page << "</body></html>\n";
  return page.str();
}

// Replaces an existing report.html. The folder must already be there, since opening the stream
// creates only the file. The stream is a temporary, so it is flushed and closed when the statement
// ends.
void WriteHtmlReport(const json& summary, const fs::path& out) {
  std::ofstream(out / "report.html") << HtmlReport(summary, out);
}

}  // namespace dxesim

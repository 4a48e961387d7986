/*
 * Gathers what a finished boot left on the platform into one JSON summary, and derives the outputs
 * from it. BootSummary reads the platform's recorders and the published ACPI tables; HumanSummary
 * works from that JSON alone, so the keys the two use must agree. WriteBootOutputs builds the
 * summary, writes the table files, adds the compared view and then saves the JSON and the HTML
 * report.
 */
#include "dxesim/hex_text.h"
#include "dxesim/boot_report.h"
#include "dxesim/boot_manager_watchdog.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "dxesim/acpi_dump.h"
#include "dxesim/config_table.h"
#include "dxesim/events.h"
#include "dxesim/guid_text.h"
#include "dxesim/handles.h"
#include "dxesim/html_report.h"
#include "dxesim/images.h"
#include "dxesim/memory.h"
#include "dxesim/os_view.h"
#include "dxesim/report_sections.h"
#include "dxesim/mp_table.h"
#include "dxesim/reset.h"
#include "dxesim/southbridge_report.h"
#include "dxesim/status_codes.h"
#include "dxesim/variables.h"

namespace dxesim {

std::string StatusText(EFI_STATUS status) {
  // Built on the first call and shared by later ones.
  static const std::map<EFI_STATUS, const char*> kNames = {
      {EFI_SUCCESS, "EFI_SUCCESS"},
      {EFI_LOAD_ERROR, "EFI_LOAD_ERROR"},
      {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"},
      {EFI_UNSUPPORTED, "EFI_UNSUPPORTED"},
      {EFI_BUFFER_TOO_SMALL, "EFI_BUFFER_TOO_SMALL"},
      {EFI_NOT_READY, "EFI_NOT_READY"},
      {EFI_DEVICE_ERROR, "EFI_DEVICE_ERROR"},
      {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES"},
      {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
      {EFI_ABORTED, "EFI_ABORTED"},
      {EFI_NOT_STARTED, "EFI_NOT_STARTED"},
      {EFI_ALREADY_STARTED, "EFI_ALREADY_STARTED"},
      {EFI_TIMEOUT, "EFI_TIMEOUT"},
  };
  // A status without a name here is still reported, as a hexadecimal number of 16 digits.
  auto it = kNames.find(status);
  return it != kNames.end() ? it->second : HexText(status, 16);
}

namespace {

using nlohmann::json;

// Each byte gives exactly two digits, so 0x0A, 0xFF becomes "0AFF". The buffer's third character
// is for the terminating zero.
std::string HexBytes(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  char two[3];
  for (std::uint8_t b : bytes) {
    std::snprintf(two, sizeof(two), "%02X", b);
    out += two;
  }
  return out;
}

std::string Utf8(const std::u16string& name) { return VariableNameToUtf8(name); }

// Stops at the end of the bytes, so a cut-off table gives a shorter text and not a read past its
// end. Bytes outside printable ASCII show as dots: 'A', 'B', 0 gives "AB.".
std::string OemText(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t length) {
  std::string out;
  for (std::size_t i = at; i < at + length && i < bytes.size(); ++i) {
    out += (bytes[i] >= 0x20 && bytes[i] < 0x7F) ? static_cast<char>(bytes[i]) : '.';
  }
  return out;
}

// Which image installed a published table. The published copy sits in
// acpi_manager's root-table block; the store's own copy of the same bytes was
// allocated on behalf of the driver that handed the table over (acpi_manager
// itself for the tables it builds or loads).
std::string TableInstaller(const PublishedTable& t, Platform& platform) {
  PhysicalMemory& memory = platform.memory();
  const bool root_table = t.signature == "RSDP" || t.signature == "RSDT" || t.signature == "XSDT";
  // `holder` points into this list, so the list has to live as long as the pointer is used.
  std::vector<PhysicalMemory::Allocation> live = memory.Outstanding();
  const PhysicalMemory::Allocation* holder = nullptr;
  for (const auto& a : live) {
    // The end is exclusive: a block at 0x1000 of size 0x100 holds 0x10FF but not 0x1100.
    if (a.address <= t.address && t.address < a.address + a.size) holder = &a;
  }
  // Root tables are credited to the owner of their block without looking for a copy. When no live
  // allocation holds the table, the memory's own record of the address is the answer.
  if (root_table || holder == nullptr) return holder != nullptr ? holder->owner : memory.OwnerOf(t.address);
  // A table at the very start of its allocation was not packed into a shared block, so whoever
  // requested that allocation is the installer.
  if (holder->address == t.address) {
    std::string requester = memory.RequesterOf(holder->address);
    return requester.empty() ? holder->owner : requester;
  }
  for (const auto& a : live) {
    // The holder is skipped because it is where the published copy lives, and smaller blocks
    // because the comparison would read past their end. Memory of the host and the platform does
    // not belong to a driver image.
    if (&a == holder || a.size < t.bytes.size() || a.owner == "host" || a.owner == "platform") continue;
    // Only the start of an allocation is compared, and the first match in the list wins. Addresses
    // are used directly as pointers, so the allocation has to be live.
    if (std::memcmp(reinterpret_cast<const void*>(a.address), t.bytes.data(), t.bytes.size()) == 0) {
      std::string requester = memory.RequesterOf(a.address);
      return requester.empty() ? a.owner : requester;
    }
  }
  // With no matching copy, the block's owner is the best answer left.
  return holder->owner;
}

json TableJson(const PublishedTable& t, Platform& platform) {
  // The file path must match the acpi folder and the names WriteBootOutputs uses, since it is
  // relative to the output folder.
  json j = {{"signature", t.signature}, {"address", HexText(t.address, 8)}, {"length", t.bytes.size()},
            {"file", "acpi/" + t.file_name}, {"in_rsdt", t.in_rsdt}, {"in_xsdt", t.in_xsdt},
            {"reached_from", t.reached_from}};
  // Length of the common ACPI table header. The RSDP and the FACS do not start with it, so they
  // have branches of their own with other offsets.
  constexpr std::size_t kHeaderLength = 36;
  if (t.signature == "RSDP") {
    // The RSDP has its revision at offset 15; a shorter one is reported as revision 0.
    j["revision"] = t.bytes.size() > 15 ? t.bytes[15] : 0;
    j["oem_id"] = OemText(t.bytes, 9, 6);
  } else if (t.signature != "FACS" && t.bytes.size() >= kHeaderLength) {
    std::uint32_t oem_revision = 0, creator_revision = 0;
    // Copied out because these fields sit in a plain byte vector, where reading them through an
    // integer pointer would not be valid C++.
    std::memcpy(&oem_revision, t.bytes.data() + 24, 4);
    std::memcpy(&creator_revision, t.bytes.data() + 32, 4);
    j["revision"] = t.bytes[8];
    j["oem_id"] = OemText(t.bytes, 10, 6);
    j["oem_table_id"] = OemText(t.bytes, 16, 8);
    j["oem_revision"] = HexText(oem_revision, 8);
    j["creator_id"] = OemText(t.bytes, 28, 4);
    j["creator_revision"] = HexText(creator_revision, 8);
  } else if (t.signature == "FACS" && t.bytes.size() > 32) {
    // The FACS keeps its version at offset 32. One too short to reach it gets no revision key at
    // all.
    j["revision"] = t.bytes[32];
  }
  j["installed_by"] = TableInstaller(t, platform);
  return j;
}

// What the start-order and allocation-failure checks compare of this boot:
// each table the operating system finds, with the fields set aside as
// addresses (or checksums over them), and the variables.
json ComparedView(const OsView& view) {
  // Reports the size and the names of what is set aside, not the contents, so the summary shows
  // what a comparison covers without repeating the data.
  json compared = {{"tables", json::array()}, {"variables", json::array()},
                   {"configuration_guids", view.configuration_guids}, {"problems", view.problems}};
  for (const ViewTable& t : view.tables) {
    json aside = json::array();
    for (const ViewField& f : t.fields) {
      if (f.set_aside) aside.push_back(f.name);
    }
    compared["tables"].push_back({{"name", t.name}, {"length", t.bytes.size()}, {"fields", t.fields.size()},
                                  {"set_aside", aside}, {"checksum_valid", t.checksum_valid}});
  }
  for (const ViewVariable& v : view.variables) {
    compared["variables"].push_back({{"name", v.name}, {"size", v.data.size()}, {"set_aside", v.set_aside}});
  }
  return compared;
}

}  // namespace

// Most lists start as an explicit empty array, so a boot with nothing to report gives [] in the
// JSON and not null.
json BootSummary(Platform& platform, const BootOutcome& outcome) {
  json summary;
  for (const ImageOutcome& image : outcome.images) {
    summary["images"].push_back({{"name", image.name}, {"loaded", image.loaded}, {"started", image.started},
                                 {"status", StatusText(image.status)}});
  }
  summary["phases"] = outcome.phases;
  AddCoreRecord(platform, outcome, summary);
  summary["succeeded"] = outcome.succeeded;
  // The key exists only after a reset, and HumanSummary tests for its presence.
  if (outcome.reset) summary["reset_in"] = outcome.reset_in;

  summary["protocols"] = json::array();
  for (const auto& install : platform.handles().Installs()) {
    json p = {{"protocol", HandleDatabase::ProtocolName(install.protocol)},
              {"guid", FormatGuid(install.protocol)},
              {"handle", HexText(reinterpret_cast<std::uintptr_t>(install.handle))},
              {"installed_by", install.owner},
              {"time", install.time}};
    // Removed protocols stay in the list, and this key is what tells them from those still
    // installed.
    if (install.removed) p["removed_by"] = install.removed_by;
    summary["protocols"].push_back(p);
  }
  summary["configuration_table"] = json::array();
  for (const auto& entry : platform.config().Entries()) {
    summary["configuration_table"].push_back({{"guid", FormatGuid(entry.guid)},
                                              {"name", HandleDatabase::ProtocolName(entry.guid)},
                                              {"table", HexText(reinterpret_cast<std::uintptr_t>(entry.table))},
                                              {"installed_by", entry.by}});
  }
  // Every change of the configuration table in order: each publication of
  // the ACPI tables is a change of the two ACPI entries.
  summary["configuration_table_changes"] = json::array();
  // A null table in the history means that the entry was taken out, so it is written as "removed"
  // and not as address zero.
  for (const auto& change : platform.config().History()) {
    summary["configuration_table_changes"].push_back(
        {{"guid", FormatGuid(change.guid)},
         {"name", HandleDatabase::ProtocolName(change.guid)},
         {"table", change.table != nullptr ? HexText(reinterpret_cast<std::uintptr_t>(change.table)) : "removed"},
         {"by", change.by},
         {"time", change.time}});
  }
  summary["notifications"] = json::array();
  for (const auto& n : platform.events().Notifications()) {
    summary["notifications"].push_back({{"image", n.image}, {"function", n.function}, {"event", n.event},
                                        {"tpl", n.tpl}, {"time", n.time}});
  }
  summary["events_signalled"] = json::array();
  for (const auto& signal : platform.events().Signals()) {
    summary["events_signalled"].push_back({{"what", signal.what}, {"by", signal.by}, {"time", signal.time}});
  }
  summary["variables"] = json::array();
  for (const auto& v : platform.variables().All()) {
    // The final variables carry their full data in hexadecimal, while the writes below give only
    // size and status, including the status of a write that failed.
    summary["variables"].push_back({{"name", Utf8(v.name)}, {"guid", FormatGuid(v.guid)},
                                    {"attributes", HexText(v.attributes, 8)}, {"size", v.data.size()},
                                    {"data", HexBytes(v.data)}});
  }
  summary["variable_writes"] = json::array();
  for (const auto& w : platform.variables().Writes()) {
    summary["variable_writes"].push_back({{"name", Utf8(w.name)}, {"guid", FormatGuid(w.guid)}, {"by", w.by},
                                          {"attributes", HexText(w.attributes, 8)}, {"size", w.size},
                                          {"status", StatusText(w.status)}, {"time", w.time}});
  }
  summary["status_codes"] = json::array();
  for (const auto& report : platform.status_codes().Reports()) {
    // The raw value is kept beside its decoded reading, so a code can still be looked up when the
    // reading says little.
    summary["status_codes"].push_back({{"type", StatusCodeRecorder::DescribeType(report.type)},
                                       {"value", HexText(report.value, 8)},
                                       {"reading", StatusCodeRecorder::DescribeValue(report.value)},
                                       {"by", report.caller}});
  }
  summary["s3_boot_script"] = S3BootScriptJson(platform);
  AddSouthbridgeSummary(platform, summary);
  summary["watchdog_handler_calls"] = WatchdogHandlerCallsJson(platform);
  summary["resets"] = json::array();
  for (const auto& reset : platform.resets().Resets()) {
    summary["resets"].push_back({{"type", reset.type}, {"status", StatusText(reset.status)}, {"by", reset.caller}});
  }
  summary["faults"] = json::array();
  for (const Fault& f : platform.faults().faults()) {
    summary["faults"].push_back({{"image", f.image}, {"service", f.service}, {"message", f.message}});
  }
  summary["leaks"] = json::array();
  for (const auto& leak : platform.memory().LeakReport()) {
    summary["leaks"].push_back({{"image", leak.owner}, {"type", PhysicalMemory::MemoryTypeName(leak.type)},
                                {"address", HexText(leak.address, 8)}, {"bytes", leak.size},
                                {"kind", leak.pool ? "pool" : "pages"}});
  }
  // Searched once here, and both the table entries and the list of problems come from the same
  // result.
  PublishedTables published = FindPublishedTables(platform);
  summary["acpi_tables"] = json::array();
  for (const PublishedTable& t : published.tables) summary["acpi_tables"].push_back(TableJson(t, platform));
  summary["acpi_problems"] = published.problems;
  // Gets the summary filled so far, with the ACPI entries already in it, and adds to it in place.
  AddReportSections(platform, summary);
  summary["mptable"] = MpTableSummary(platform);
  return summary;
}

// Looking up a missing key in a const JSON object is undefined, so optional keys are tested with
// contains first. The others must be there, which holds for a summary made by BootSummary.
std::string HumanSummary(const json& s) {
  std::ostringstream out;
  out << "images:\n";
  for (const auto& image : s["images"]) {
    // An image that was not loaded has no start status worth showing, so the text replaces it.
    out << "  " << image["name"].get<std::string>() << ": "
        << (image["loaded"].get<bool>() ? image["status"].get<std::string>() : std::string("not loaded")) << "\n";
  }
  out << "phases: ";
  for (std::size_t i = 0; i < s["phases"].size(); ++i) out << (i ? ", " : "") << s["phases"][i].get<std::string>();
  out << "\n";
  if (s.contains("reset_in")) out << "reset during: " << s["reset_in"].get<std::string>() << "\n";
  out << CoreRecordText(s);
  // Grouping through a map lists the images in alphabetical order, while the protocols of one
  // image keep the order of installation. Protocols removed later are included.
  std::map<std::string, std::vector<std::string>> protocols_by_image;
  for (const auto& p : s["protocols"]) {
    protocols_by_image[p["installed_by"].get<std::string>()].push_back(p["protocol"].get<std::string>());
  }
  out << "protocols installed:\n";
  for (const auto& [image, names] : protocols_by_image) {
    out << "  " << image << ":";
    for (const auto& n : names) out << " " << n;
    out << "\n";
  }
  out << "events signalled: " << s["events_signalled"].size() << "\n";
  for (const auto& e : s["events_signalled"]) {
    out << "  " << e["what"].get<std::string>() << " (by " << e["by"].get<std::string>() << ")\n";
  }
  out << "variables: " << s["variables"].size() << "\n";
  for (const auto& v : s["variables"]) {
    out << "  " << v["name"].get<std::string>() << " " << v["guid"].get<std::string>() << " "
        << v["attributes"].get<std::string>() << " " << v["size"].get<std::size_t>() << " bytes\n";
  }
  out << "status codes: " << s["status_codes"].size() << "\n";
  for (const auto& c : s["status_codes"]) {
    out << "  " << c["by"].get<std::string>() << ": " << c["type"].get<std::string>() << " "
        << c["value"].get<std::string>() << "\n";
  }
  if (!s["acpi_tables"].empty()) {
    out << "ACPI tables published:\n";
    for (const auto& t : s["acpi_tables"]) {
      out << "  " << t["signature"].get<std::string>() << " @ " << t["address"].get<std::string>() << " "
          << t["length"].get<std::size_t>() << " bytes";
      // Both marks can appear on one line, since a table may be listed in the RSDT and the XSDT.
      if (t["in_rsdt"].get<bool>()) out << " RSDT";
      if (t["in_xsdt"].get<bool>()) out << " XSDT";
      out << " (" << t["installed_by"].get<std::string>() << ")\n";
    }
  }
  for (const auto& p : s["acpi_problems"]) out << "  ACPI problem: " << p.get<std::string>() << "\n";
  if (s.contains("frame_buffer"))
    out << "frame buffer: " << s["frame_buffer"]["cleared_bytes"].get<std::uint64_t>() << " bytes cleared\n";
  // The section can exist without a floating pointer, which is then null and prints nothing. The
  // configuration table is tested separately because it can be missing on its own.
  if (s.contains("mptable") && !s["mptable"]["floating_pointer"].is_null()) {
    out << "MP table: floating pointer @ " << s["mptable"]["floating_pointer"].get<std::string>();
    if (!s["mptable"]["table"].is_null()) out << ", configuration table @ " << s["mptable"]["table"].get<std::string>();
    out << "\n";
  }
  out << SouthbridgeHumanSummary(s);
  out << "platform faults: " << s["faults"].size() << "\n";
  for (const auto& f : s["faults"]) {
    out << "  " << f["image"].get<std::string>() << ": " << f["service"].get<std::string>() << ": "
        << f["message"].get<std::string>() << "\n";
  }
  // Leaks are added up by image and memory type, so many small allocations make one line.
  std::map<std::pair<std::string, std::string>, std::pair<std::size_t, std::uint64_t>> leaks;
  for (const auto& l : s["leaks"]) {
    // The first leak of a pair creates an entry of zeros, and the references then update it in
    // place. Two leaks of 100 and 28 bytes with the same key print as 2 allocations, 128 bytes.
    auto& [count, bytes] = leaks[{l["image"].get<std::string>(), l["type"].get<std::string>()}];
    ++count;
    bytes += l["bytes"].get<std::uint64_t>();
  }
  out << "memory held at the end of boot:" << (leaks.empty() ? " none" : "") << "\n";
  for (const auto& [key, value] : leaks) {
    out << "  " << key.first << " " << key.second << ": " << value.first << " allocations, " << value.second
        << " bytes\n";
  }
  out << "boot " << (s["succeeded"].get<bool>() ? "succeeded" : "FAILED") << "\n";
  return out.str();
}

// The caller's summary is replaced, not extended, and on return also holds the compared view,
// which BootSummary alone does not add.
void WriteBootOutputs(Platform& platform, const BootOutcome& outcome, const std::filesystem::path& out,
                      json& summary) {
  std::filesystem::create_directories(out);
  summary = BootSummary(platform, outcome);
  PublishedTables published = FindPublishedTables(platform);
  // Clears the folder of an earlier run, whose tables might otherwise mix with those of this boot.
  std::filesystem::remove_all(out / "acpi");
  if (!published.tables.empty()) {
    WriteTableFiles(published, out / "acpi");
    // The stream is a temporary, so the file is flushed and closed at the end of the statement.
    std::ofstream(out / "acpidump.txt") << AcpiDumpText(published);
  }
  WriteMpTableFiles(platform, out);
  // Moves the published tables away, so it has to follow the table files and the dump. It also has
  // to precede the two writes below, or the files would lack the compared view.
  summary["compared"] = ComparedView(CaptureOsView(platform, std::move(published)));
  std::ofstream(out / "summary.json") << summary.dump(2) << "\n";
  WriteHtmlReport(summary, out);
}

}  // namespace dxesim

// Real tables through the SDT protocol of a started acpi_manager, checked
// against the reference ACPI tools: every object is walked with GetChild from
// the table handle down, and the full path of every named object that
// acpiexec lists and the table defines outside method, If, Else and While
// bodies is resolved with FindPath. A name that cannot be found fails the
// test unless the walk itself stopped before it on AML the parser does not
// read (a byte without an opcode row, such as ExternalOp). `dxesim aml` is
// asked for the same paths and must give the same answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>

#include "../sdt/sdt_fixture.h"
#include "reference.h"
#include "aml/aml_opcode_names.h"
#include "sdt/sdt_protocol.h"

namespace {

namespace fs = std::filesystem;
using corpus::Path;

struct CorpusTable {
  std::string name;             // test name
  fs::path file;                // the table
  std::vector<fs::path> with;   // tables loaded beside it (its DSDT, for an SSDT)
  bool stored_by_board = false; // already in the store after start (the board's own tables)
};

void PrintTo(const CorpusTable& t, std::ostream* os) { *os << t.file.string(); }

std::vector<CorpusTable> Tables() {
  std::vector<CorpusTable> tables;
  fs::path corpus = DXESIM_CORPUS_DIR;
  if (fs::is_directory(corpus)) {
    for (const auto& e : fs::directory_iterator(corpus)) {
      if (e.path().extension() != ".aml") continue;
      CorpusTable t{e.path().stem().string(), e.path(), {}, false};
      if (t.name == "ssdt-xps13-9343-dptf") t.with.push_back(corpus / "dsdt-xps13-9343.aml");
      tables.push_back(t);
    }
  }
  fs::path board = DXESIM_BOARD_TABLES_DIR;
  for (const char* name : {"dsdt", "ssdt_cpupm", "ssdt_gfx_thermal"}) {
    CorpusTable t{std::string("board_") + name, board / (std::string(name) + ".aml"), {}, true};
    if (std::string(name) != "dsdt") t.with.push_back(board / "dsdt.aml");
    tables.push_back(t);
  }
  std::sort(tables.begin(), tables.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (auto& t : tables) {
    for (char& c : t.name) {
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
  }
  return tables;
}

std::vector<std::uint8_t> ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// An AML NameString (as the walk reads it from an option) resolved against a scope.
Path ResolveAmlName(const Path& scope, const std::uint8_t* p, std::size_t size) {
  std::string text;
  std::size_t i = 0;
  if (i < size && p[i] == '\\') text += p[i++];
  while (i < size && p[i] == '^') text += p[i++];
  std::size_t count = 1;
  if (i < size && p[i] == 0x2E) {
    count = 2;
    ++i;
  } else if (i < size && p[i] == 0x2F) {
    count = i + 1 < size ? p[i + 1] : 0;
    i += 2;
  } else if (i < size && p[i] == 0) {
    count = 0;
  }
  for (std::size_t s = 0; s < count && i + 4 <= size; ++s, i += 4) {
    if (s) text += '.';
    text.append(reinterpret_cast<const char*>(p + i), 4);
  }
  if (text == "\\") return "\\";
  return corpus::ResolveAslName(scope, text);
}

bool IsNameByte(std::uint8_t b) {
  return b == '\\' || b == '^' || b == '_' || b == 0x2E || b == 0x2F || (b >= 'A' && b <= 'Z');
}

class CorpusCheck : public sdt_testing::SdtTest, public ::testing::WithParamInterface<CorpusTable> {
 protected:
  struct Walk {
    std::size_t objects = 0;
    std::vector<std::pair<Path, std::string>> stops;  // scope whose walk stopped, what stopped it
    std::set<Path> after_lone_name;                   // named objects met after a lone name in their list
    std::size_t lone_names = 0;
  };

  static constexpr std::array<const char*, 10> kDefining = {"ScopeOp",     "DeviceOp",      "MethodOp",  "NameOp",
                                                            "OpRegionOp",  "ProcessorOp",   "PowerResOp", "ThermalZoneOp",
                                                            "MutexOp",     "EventOp"};

  // The NameString an object defines (its last NameString option), or none.
  bool DefinedName(EFI_ACPI_HANDLE h, const std::string& opcode, const std::uint8_t** name, UINTN* size) {
    bool defining = opcode == "AliasOp" || opcode == "DataRegionOp" ||
                    std::find(kDefining.begin(), kDefining.end(), opcode) != kDefining.end();
    if (!defining) return false;
    bool found = false;
    for (UINTN i = 1;; ++i) {
      EFI_ACPI_DATA_TYPE type = 0;
      const VOID* data = nullptr;
      UINTN n = 0;
      if (sdt->GetOption(h, i, &type, &data, &n) != EFI_SUCCESS || type == EFI_ACPI_DATA_TYPE_NONE) break;
      if (type == EFI_ACPI_DATA_TYPE_NAME_STRING) {
        *name = static_cast<const std::uint8_t*>(data);
        *size = n;
        found = true;
      }
    }
    return found;
  }

  static bool HasTermList(const std::string& opcode) {
    static const std::set<std::string> kLists = {"ScopeOp",   "MethodOp", "DeviceOp", "ProcessorOp",
                                                 "PowerResOp", "ThermalZoneOp", "IfOp", "ElseOp",
                                                 "WhileOp",   "PackageOp", "VarPackageOp"};
    return kLists.count(opcode) != 0;
  }

  // Where the term list of h starts: after its last option, or, for an
  // object without options (ElseOp), after its opcode and PkgLength.
  const std::uint8_t* TermListStart(EFI_ACPI_HANDLE h) {
    const std::uint8_t* end = nullptr;
    for (UINTN i = 0;; ++i) {
      EFI_ACPI_DATA_TYPE type = 0;
      const VOID* data = nullptr;
      UINTN n = 0;
      if (sdt->GetOption(h, i, &type, &data, &n) != EFI_SUCCESS || type == EFI_ACPI_DATA_TYPE_NONE) break;
      end = static_cast<const std::uint8_t*>(data) + n;
      if (i == 0) end += (end[0] >> 6) + 1;
    }
    return end;
  }

  static UINTN ObjectSize(EFI_ACPI_HANDLE h) { return static_cast<acpi_manager::AcpiSdtHandle*>(h)->Size; }

  // Walks every child of parent (and below), closing each handle.
  // list_start: where parent's term list begins (null: no term list, or
  // the table itself, whose lone names do not matter to lookups).
  // Objects whose term lists a name lookup enters (the table's own list is
  // walked object by object as GetChild gives it).
  static bool LookupEnters(const std::string& opcode) {
    static const std::set<std::string> kEntered = {"table",       "ScopeOp",    "DeviceOp",     "MethodOp",
                                                   "ProcessorOp", "PowerResOp", "ThermalZoneOp"};
    return kEntered.count(opcode) != 0;
  }

  void WalkChildren(EFI_ACPI_HANDLE parent, const std::string& parent_opcode, const Path& scope,
                    const std::uint8_t* list_start, UINTN key, Walk& walk, bool lone_seen_above) {
    EFI_ACPI_HANDLE child = nullptr;
    const std::uint8_t* expected = list_start;
    bool lone_seen = false;
    for (;;) {
      EFI_ACPI_HANDLE previous = child;
      EFI_STATUS status = sdt->GetChild(parent, &child);
      if (status != EFI_SUCCESS) {
        std::ostringstream why;
        why << "GetChild stopped in the list of " << (parent_opcode == "table" ? "the table" : parent_opcode)
            << " (scope " << scope << ")" << StopText(parent, previous, parent_opcode == "table", list_start, key);
        if (previous != nullptr) EXPECT_EQ(sdt->Close(previous), EFI_SUCCESS);
        if (!LookupEnters(parent_opcode)) why << "; lookups never enter that list";
        walk.stops.emplace_back(LookupEnters(parent_opcode) ? scope : "", why.str());
        return;
      }
      if (previous != nullptr) EXPECT_EQ(sdt->Close(previous), EFI_SUCCESS);
      if (child == nullptr) return;
      ++walk.objects;
      Seen seen = Describe(child, key);
      const std::uint8_t* start = Stored(key) + seen.offset;
      bool in_list = list_start != nullptr && start >= list_start;
      // A gap before a term-list child that starts with a name byte is a
      // lone name the walk stepped over.
      if (in_list && expected != nullptr && start > expected && IsNameByte(*expected)) {
        lone_seen = true;
        ++walk.lone_names;
      }
      const std::uint8_t* name = nullptr;
      UINTN name_size = 0;
      Path child_scope = scope;
      if (DefinedName(child, seen.opcode, &name, &name_size)) {
        child_scope = ResolveAmlName(scope, name, name_size);
        if ((lone_seen || lone_seen_above) && seen.opcode != "ScopeOp") walk.after_lone_name.insert(child_scope);
      }
      WalkChildren(child, seen.opcode, child_scope, HasTermList(seen.opcode) ? TermListStart(child) : nullptr, key,
                   walk, lone_seen || lone_seen_above);
      if (in_list) expected = start + ObjectSize(child);
    }
  }

  // Where a walk stopped: past previous (null: at the first child) the table
  // offset and byte of the object that does not parse, and why.
  static std::string StopText(EFI_ACPI_HANDLE parent, EFI_ACPI_HANDLE previous, bool table_parent,
                              const std::uint8_t* list_start, UINTN key) {
    const auto* p = static_cast<acpi_manager::AcpiSdtHandle*>(parent);
    const std::uint8_t* end = p->Object + p->Size;
    const std::uint8_t* from = table_parent ? p->Object : list_start != nullptr ? list_start : end;
    if (previous != nullptr) from = static_cast<acpi_manager::AcpiSdtHandle*>(previous)->Object + ObjectSize(previous);
    aml::AmlStop stop{};
    std::ostringstream text;
    text << std::hex;
    if (aml::LocateAmlStop(from, end, &stop) != EFI_SUCCESS) {
      text << " after offset 0x" << (from - Stored(key));
      return text.str();
    }
    text << " at offset 0x" << (stop.Position - Stored(key)) << " on byte 0x" << unsigned{stop.Position[0]};
    text << (stop.Row == nullptr ? " (no opcode row)" : std::string(" (malformed ") + aml::AmlOpcodeName(stop.Row) + ")");
    return text.str();
  }

  UINTN InstallOrFind(const CorpusTable& t, const std::vector<std::uint8_t>& bytes) {
    if (!t.stored_by_board) return Install(bytes);
    for (UINTN index = 0;; ++index) {
      EFI_ACPI_SDT_HEADER* copy = nullptr;
      EFI_ACPI_TABLE_VERSION version = 0;
      UINTN key = 0;
      if (sdt->GetAcpiTable(index, &copy, &version, &key) != EFI_SUCCESS) break;
      bool same = copy->Length == bytes.size() && std::equal(bytes.begin() + 10, bytes.end(),
                                                             reinterpret_cast<std::uint8_t*>(copy) + 10);
      bs()->FreePool(copy);
      if (same) return key;
    }
    // The board's table is not stored as compiled (a stand-in may adjust it):
    // check the compiled one.
    return Install(bytes);
  }
};

TEST_P(CorpusCheck, EveryNamedObjectTheReferenceListsIsFound) {
  const CorpusTable& t = GetParam();
  ASSERT_TRUE(fs::exists(t.file)) << t.file;
  std::vector<std::uint8_t> bytes = ReadFile(t.file);
  ASSERT_GE(bytes.size(), 36u);
  UINTN key = InstallOrFind(t, bytes);
  ASSERT_NE(key, 0u);
  std::vector<std::uint8_t> before = Snapshot(key);

  // The walk, from the table handle down.
  EFI_ACPI_HANDLE table = OpenSdt(key);
  ASSERT_NE(table, nullptr);
  Walk walk;
  WalkChildren(table, "table", "\\", nullptr, key, walk, false);

  // What the reference tools say.
  std::vector<fs::path> loaded = t.with;
  loaded.push_back(t.file);
  std::map<Path, std::string> listed;
  for (const auto& e : corpus::ReferenceNamespace(loaded)) listed.emplace(e.path, e.type);
  std::vector<corpus::Definition> definitions = corpus::DisassembledDefinitions(t.file, t.with);
  static const std::set<std::string> kFieldTypes = {"RegionField", "BankField", "IndexField", "BufferField",
                                                    "FieldUnit", "Scope"};

  std::set<Path> checked;
  std::map<Path, std::string> resolved;  // what FindPath gave, as dxesim aml prints it
  std::size_t found = 0, explained = 0, found_after_lone = 0;
  std::vector<std::string> unexplained, explanations;
  for (const corpus::Definition& d : definitions) {
    if (d.in_body || !checked.insert(d.path).second) continue;
    auto it = listed.find(d.path);
    if (it == listed.end() || kFieldTypes.count(it->second) != 0) {
      checked.erase(d.path);
      continue;
    }
    EFI_ACPI_HANDLE out = nullptr;
    EFI_STATUS status = sdt->FindPath(table, const_cast<char*>(d.path.c_str()), &out);
    if (status == EFI_SUCCESS && out != nullptr) {
      Seen seen = Describe(out, key);
      std::string opcode = seen.opcode;
      std::ostringstream line;
      line << "0x" << std::hex << std::uppercase << seen.offset << " " << opcode;
      resolved[d.path] = line.str();
      EXPECT_EQ(sdt->Close(out), EFI_SUCCESS);
      if (opcode != corpus::OpcodeForKeyword(d.keyword)) {
        unexplained.push_back(d.path + ": found a " + opcode + " for " + d.keyword);
        continue;
      }
      ++found;
      found_after_lone += walk.after_lone_name.count(d.path);
      continue;
    }
    // Not found: explained only when the walk stopped in a scope that holds it.
    std::string reason;
    for (const auto& [scope, why] : walk.stops) {
      if (scope.empty()) continue;
      if (scope == "\\" || d.path.rfind(scope + ".", 0) == 0) reason = why;
    }
    std::string entry = d.path + " (" + d.keyword + ", FindPath status " + std::to_string(status) + ")";
    if (reason.empty()) {
      unexplained.push_back(entry);
    } else {
      ++explained;
      explanations.push_back(entry + ": " + reason);
    }
  }

  // Names in method bodies (outside If, Else and While) are entered too;
  // acpiexec does not list them (they exist only while a method runs), so
  // they are counted, not required.
  std::size_t in_methods = 0, in_methods_found = 0, in_methods_after_lone = 0;
  std::vector<std::string> in_methods_missing;
  for (const corpus::Definition& d : definitions) {
    if (!d.in_method || d.in_conditional) continue;
    ++in_methods;
    EFI_ACPI_HANDLE out = nullptr;
    if (sdt->FindPath(table, const_cast<char*>(d.path.c_str()), &out) == EFI_SUCCESS && out != nullptr) {
      ++in_methods_found;
      in_methods_after_lone += walk.after_lone_name.count(d.path);
      EXPECT_EQ(sdt->Close(out), EFI_SUCCESS);
    } else {
      in_methods_missing.push_back(d.path);
    }
  }
  EXPECT_EQ(sdt->Close(table), EFI_SUCCESS);

  // The same paths through `dxesim aml`, the command that shows what the
  // protocol sees: it must print the same answers.
  std::vector<std::string> asked;
  for (const auto& [path, answer] : resolved) asked.push_back(path);
  std::string output;
  std::map<std::string, std::string> printed = corpus::ToolAnswers(t.file, asked, &output);
  for (const auto& [path, answer] : resolved) {
    auto it = printed.find(path);
    EXPECT_TRUE(it != printed.end() && it->second == answer)
        << path << ": FindPath gave " << answer << ", dxesim aml " << (it == printed.end() ? "nothing" : it->second);
  }
  EXPECT_EQ(printed.size(), resolved.size()) << "dxesim aml printed:\n" << output.substr(0, 2000);

  std::ostringstream report;
  report << t.name << ": " << walk.objects << " objects walked, " << walk.stops.size() << " walk stop(s); "
         << checked.size() << " named objects checked, " << found << " found, " << explained
         << " not found for a known reason, " << unexplained.size() << " not found unexplained; "
         << walk.lone_names << " lone name(s) stepped over in term lists, " << found_after_lone
         << " checked name(s) and " << in_methods_after_lone << " method-body name(s) found only because "
         << "names after a lone name are walked past; method-body names found " << in_methods_found << " of "
         << in_methods << "\n";
  for (const auto& [scope, why] : walk.stops) report << "  walk stop: " << why << "\n";
  for (const std::string& e : explanations) report << "  not found (known): " << e << "\n";
  for (const std::string& e : unexplained) report << "  NOT FOUND: " << e << "\n";
  for (const std::string& e : in_methods_missing) report << "  method-body name not found (not required): " << e << "\n";
  std::cout << report.str();
  RecordProperty("report", report.str());
  EXPECT_TRUE(unexplained.empty()) << report.str();
  EXPECT_GT(checked.size(), 0u);
  EXPECT_EQ(Snapshot(key), before) << "the walk changed the stored table";
}

INSTANTIATE_TEST_SUITE_P(RealTables, CorpusCheck, ::testing::ValuesIn(Tables()),
                         [](const auto& info) { return info.param.name; });

}  // namespace

/*
 * Boots a board once in full while recording its allocations, then boots it again in child
 * processes with one allocation, or those of one memory type, made to fail. The full boot has to
 * come first: a case number is a position in its allocation sequence, and the children inherit its
 * captured state through fork. Each child judges its own boot against the full one and sorts what
 * changed into outcomes that may follow from a failed allocation and faults. The verdict returns
 * through a JSON file, because a child's memory is not shared with the parent, and the report then
 * groups the cases by image.
 */
#include "dxesim/allocation_sweep.h"

#include <sys/wait.h>
#include <unistd.h>
#include <unwind.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <system_error>

#include "dxesim/board_boot.h"
#include "dxesim/guid_text.h"
#include "dxesim/variables.h"
#include "dxesim/hex_text.h"
#include "dxesim/images.h"
#include "dxesim/memory.h"

namespace dxesim {
namespace {

using nlohmann::json;

// Innermost frames of the calling image kept for a site, so that two callers of one allocation
// helper inside that image still count as different sites.
constexpr std::size_t kSiteFrames = 3;
// How much of the end of a child's log goes into the fault text when the child gave no usable
// result.
constexpr std::size_t kLogTailBytes = 4000;

// One counted allocation of the full boot.
struct AllocationRecord {
  // `site` is the image name followed by code offsets, and `requester` is the image further up the
  // stack that called in, or `image` itself when there is none.
  std::string image, site, requester, type;
  bool pool = false;
};

// Statuses outside this list come out as 16 hex digits, so an unfamiliar one can still be told
// apart in a report.
std::string StatusName(EFI_STATUS status) {
  switch (status) {
    case EFI_SUCCESS: return "EFI_SUCCESS";
    case EFI_OUT_OF_RESOURCES: return "EFI_OUT_OF_RESOURCES";
    case EFI_NOT_STARTED: return "EFI_NOT_STARTED";
    case EFI_ABORTED: return "EFI_ABORTED";
    case EFI_ALREADY_STARTED: return "EFI_ALREADY_STARTED";
    case EFI_NOT_FOUND: return "EFI_NOT_FOUND";
    case EFI_UNSUPPORTED: return "EFI_UNSUPPORTED";
    case EFI_INVALID_PARAMETER: return "EFI_INVALID_PARAMETER";
    default: return HexText(status, 16);
  }
}

// Where in the calling image an allocation was made, and for whom.
AllocationRecord RecordAllocation(Platform& platform, EFI_MEMORY_TYPE type, bool pool, const std::string& caller) {
  // _Unwind_Backtrace takes a plain function pointer, so the lambda below cannot capture;
  // everything it needs travels through the void pointer in this struct.
  struct Walk {
    Platform* platform;
    const std::string* caller;
    std::uintptr_t base = 0;
    std::vector<std::uintptr_t> frames;
    std::string requester;
  } walk{&platform, &caller, 0, {}, {}};
  int index = platform.images().Find(caller);
  // Offsets from the image's code start keep a site the same wherever the image was loaded. When
  // the caller is not a known image the base stays 0 and the frames are absolute addresses.
  if (index >= 0) walk.base = platform.images().image(index).code_begin;
  _Unwind_Backtrace(
      [](_Unwind_Context* context, void* data) {
        auto* w = static_cast<Walk*>(data);
        const auto ip = static_cast<std::uintptr_t>(_Unwind_GetIP(context));
        std::string name = w->platform->ImageAt(reinterpret_cast<const void*>(ip));
        // Frames of the caller beyond the first three are dropped, but the walk goes on, because
        // the requester lies further out on the stack.
        if (name == *w->caller) {
          if (w->frames.size() < kSiteFrames) w->frames.push_back(ip - w->base);
        } else if (name != "host" && !w->frames.empty()) {
          // The first other image met after a frame of the caller is the requester. Images seen
          // before such a frame are passed over, as are "host" frames.
          w->requester = std::move(name);
          // A return value other than _URC_NO_REASON ends the backtrace.
          return _URC_END_OF_STACK;
        }
        return _URC_NO_REASON;
      },
      &walk);
  // The site starts as the bare caller name, which is also what it stays when the walk found no
  // frame of the caller.
  AllocationRecord record{caller, caller, walk.requester.empty() ? caller : walk.requester,
                          PhysicalMemory::MemoryTypeName(type), pool};
  // Builds caller+first<second<third, innermost frame first, with a "+" before the first offset
  // and "<" before the later ones.
  for (std::size_t i = 0; i < walk.frames.size(); ++i) record.site += (i ? "<" : "+") + HexText(walk.frames[i]);
  return record;
}

struct HeldMemory {
  std::size_t count = 0;
  std::uint64_t bytes = 0;
};

// Groups by owner and memory type rather than by address, since a failed allocation can shift
// where later ones land.
std::map<std::string, HeldMemory> HeldByImageAndType(const std::vector<PhysicalMemory::Allocation>& held) {
  std::map<std::string, HeldMemory> out;
  for (const auto& a : held) {
    HeldMemory& h = out[a.owner + " " + PhysicalMemory::MemoryTypeName(a.type)];
    ++h.count;
    h.bytes += a.size;
  }
  return out;
}

// Start statuses the drivers give when memory runs out, besides
// EFI_OUT_OF_RESOURCES: acpi_manager stops with EFI_ABORTED when the pages
// for the DSDT copy cannot be allocated (or the FADTs cannot be linked).
struct AllowedStatus {
  const char* image;
  EFI_STATUS status;
};
constexpr AllowedStatus kAllowedStartStatuses[] = {
    {"acpi_manager", EFI_ABORTED},
};

// Changed fields the drivers document for a failed allocation: when the MADT
// rebuild at ready to boot fails, the notification stops before it patches
// the DSDT, clears IAPC_BOOT_ARCH and sets the FACS hardware signature.
struct DocumentedChange {
  const char* table;  // signature the table's name starts with
  const char* field;
  const char* consequence;
};
constexpr DocumentedChange kDocumentedChanges[] = {
    {"DSDT", "AML", "ready-to-boot fixups left out"},
    {"FACP", "IAPC_BOOT_ARCH", "ready-to-boot fixups left out"},
    {"FACS", "Hardware Signature", "ready-to-boot fixups left out"},
};

// Tables whose content follows from which other tables exist.
bool IsRootTable(const std::string& name) { return name.rfind("RSDT", 0) == 0 || name.rfind("XSDT", 0) == 0; }

// The result points into `view` and is null when no table has that name.
const ViewTable* FindTable(const OsView& view, const std::string& name) {
  for (const ViewTable& t : view.tables) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

// Cuts the name where its parenthesis starts: SSDT "X" (in XSDT) becomes SSDT "X". A name without
// " (" comes back whole, because find then gives npos. A "#2" suffix after the parenthesis is cut
// as well.
std::string ShortName(const std::string& name) { return name.substr(0, name.find(" (")); }

// Keeps the lines in the order they were first added, which a set would not.
void AddOnce(std::vector<std::string>& lines, const std::string& line) {
  if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
}

// True when the variable holds, after the failing boot, what the board gave
// it before the boot: a driver left out an update (say, "Setup" not
// refreshed because its buffer could not be had), which is an outcome of a
// failed allocation, not damage.
bool KeptItsBoardValue(const Board& board, const OsView& view, const std::string& name) {
  const ViewVariable* now = nullptr;
  for (const ViewVariable& v : view.variables) {
    if (v.name == name) now = &v;
  }
  // A variable that is absent after the boot did not keep its value; Judge reports it as not
  // written instead.
  if (now == nullptr) return false;
  for (const BoardVariable& v : board.variables) {
    // The name is put together just as CaptureOsView does it, "name GUID", so that the two can be
    // compared as text. Only the data is compared here, not the attributes.
    if (VariableNameToUtf8(v.name) + " " + FormatGuid(v.guid) == name) return v.data == now->data;
  }
  return false;
}

// The MP table lies in the legacy region, apart from the ACPI tables.
bool IsMpTable(const std::string& name) { return name.rfind("MP ", 0) == 0; }

std::size_t AcpiTableCount(const OsView& view) {
  return std::size_t(std::count_if(view.tables.begin(), view.tables.end(),
                                   [](const ViewTable& t) { return !IsMpTable(t.name); }));
}

// Judges one failing boot against the full boot.
void Judge(const Board& board, const BoardBoot& full, const BoardBoot& boot, SweepCase& c) {
  for (const Fault& f : boot.faults) c.faults.push_back("platform fault: " + f.image + ": " + f.service + ": " + f.message);
  if (boot.outcome.reset) c.faults.push_back("reset during " + boot.outcome.reset_in);
  // The empty case is tested first, because back() on an empty vector is undefined.
  if (boot.outcome.phases.empty() || boot.outcome.phases.back() != full.outcome.phases.back()) {
    c.faults.push_back("the boot ended in " +
                       (boot.outcome.phases.empty() ? std::string("nothing") : boot.outcome.phases.back()));
  }
  // Images are paired by position, and the loop ends with the shorter list. A start status equal
  // to that of the full boot passes, even if it is an error.
  for (std::size_t i = 0; i < boot.outcome.images.size() && i < full.outcome.images.size(); ++i) {
    const ImageOutcome& image = boot.outcome.images[i];
    if (image.status == full.outcome.images[i].status) continue;
    bool allowed = image.status == EFI_OUT_OF_RESOURCES;
    for (const AllowedStatus& a : kAllowedStartStatuses) allowed = allowed || (image.name == a.image && image.status == a.status);
    (allowed ? c.followed : c.faults).push_back(image.name + " start: " + StatusName(image.status));
  }
  // Holds only if the full boot did publish ACPI tables. It excuses the missing RSDP below and
  // replaces the list of missing tables by one line.
  const bool nothing_published = AcpiTableCount(boot.view) == 0 && AcpiTableCount(full.view) != 0;
  for (const std::string& p : boot.view.problems) {
    if (!(nothing_published && p == "no RSDP in the configuration table")) c.faults.push_back("published: " + p);
  }
  std::vector<std::string> missing_tables, missing_variables;
  std::set<std::string> structures_checked;
  // The full boot is the expected side, so "missing" means present there and absent in the failing
  // boot.
  const std::vector<ViewDifference> differences = CompareOsViews(full.view, boot.view);
  // Worked out before the loop, because a difference in the root tables or the configuration table
  // is judged by whether some table is missing, and that may turn up later in the list.
  const bool tables_missing = std::any_of(differences.begin(), differences.end(), [](const ViewDifference& d) {
    return d.kind == ViewDifference::kMissing && d.what.rfind("variable ", 0) != 0;
  });
  for (const ViewDifference& d : differences) {
    if (d.kind == ViewDifference::kMissing) {
      if (d.what.rfind("variable ", 0) == 0) {
        // Takes the variable's name without its GUID. In "variable Setup <guid>" the name starts
        // at 9 and the next space is at 14, so substr(9, 5) gives "Setup".
        missing_variables.push_back(d.what.substr(9, d.what.find(' ', 9) - 9));
      } else {
        missing_tables.push_back(ShortName(d.what));
      }
      continue;
    }
    // Fewer configuration table GUIDs follow from tables that were not published, which are
    // already listed as missing.
    if (d.kind == ViewDifference::kConfiguration && (nothing_published || tables_missing)) continue;
    // RSDT and XSDT shrink by an entry for a table that is gone, so their own length and fields
    // say nothing new then.
    if ((d.kind == ViewDifference::kLength || d.kind == ViewDifference::kField) && IsRootTable(d.what) &&
        tables_missing) {
      continue;
    }
    if (d.kind == ViewDifference::kLength || d.kind == ViewDifference::kField) {
      const ViewTable* e = FindTable(full.view, d.what);
      const ViewTable* a = FindTable(boot.view, d.what);
      if (e != nullptr && a != nullptr && OnlyStructuresLeftOut(*e, *a)) {
        // One shortened table can yield a length difference and several field differences. The set
        // lets the first of them add the line, and the others are skipped in silence.
        if (structures_checked.insert(d.what).second) {
          AddOnce(c.followed, ShortName(d.what) + ": structures left out");
        }
        continue;
      }
    }
    bool documented = false;
    // The MP table holds what its enumerations found: a failed handle lookup
    // leaves out buses, and the interrupt and extended entries that follow
    // from them. A table that still decodes and checksums (anything else is
    // a problem above) is that outcome.
    if ((d.kind == ViewDifference::kLength || d.kind == ViewDifference::kField) && IsMpTable(d.what)) {
      AddOnce(c.followed, ShortName(d.what) + ": built from fewer enumerated devices");
      documented = true;
    }
    if (d.kind == ViewDifference::kVariable && d.field == "data" &&
        KeptItsBoardValue(board, boot.view, d.what.substr(std::string("variable ").size()))) {
      const std::string name = d.what.substr(std::string("variable ").size());
      AddOnce(c.followed, "not updated: " + name.substr(0, name.find(' ')));
      documented = true;
    }
    // The table is matched by prefix, since the full name also carries the OEM table ID and where
    // the table was found. Three entries share one consequence, which AddOnce lists a single time.
    for (const DocumentedChange& change : kDocumentedChanges) {
      if (d.kind == ViewDifference::kField && d.what.rfind(change.table, 0) == 0 && d.field == change.field) {
        AddOnce(c.followed, change.consequence);
        documented = true;
      }
    }
    if (!documented) c.faults.push_back(d.text);
  }
  auto list = [](const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
  };
  if (nothing_published) {
    c.followed.push_back("no ACPI tables published");
  } else if (!missing_tables.empty()) {
    c.followed.push_back("not published: " + list(missing_tables));
  }
  if (!missing_variables.empty()) c.followed.push_back("not written: " + list(missing_variables));
  // The full boot sets the limit for each image and type, zero where it keeps nothing. Exceeding
  // either the count or the bytes is a fault: with a limit of 2 allocations and 8192 bytes, 2
  // allocations of 12288 bytes fail. Holding less passes, since the failed allocation itself may
  // be what is gone.
  const auto kept = HeldByImageAndType(full.held);
  for (const auto& [what, held] : HeldByImageAndType(boot.held)) {
    auto it = kept.find(what);
    const HeldMemory limit = it != kept.end() ? it->second : HeldMemory{};
    if (held.count > limit.count || held.bytes > limit.bytes) {
      c.faults.push_back("holds " + std::to_string(held.count) + " allocations (" + std::to_string(held.bytes) +
                         " bytes) of " + what + " at the end of boot; a full boot keeps " +
                         std::to_string(limit.count) + " (" + std::to_string(limit.bytes) + " bytes)");
    }
  }
}

// Only the verdict crosses back to the parent, which still has the other fields of the case.
json CaseJson(const SweepCase& c) { return {{"followed", c.followed}, {"faults", c.faults}}; }

// A file that cannot be opened gives an empty text.
std::string FileTail(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.size() > kLogTailBytes ? "..." + text.substr(text.size() - kLogTailBytes) : text;
}

// Runs the cases in child processes, `jobs` at a time. `prepare` sets up
// case i's failure on the child's platform.
void RunCases(const Board& board, const BoardBoot& full, std::vector<SweepCase>& cases, unsigned jobs,
              const std::function<void(Platform&, const SweepCase&)>& prepare) {
  std::string templ = (std::filesystem::temp_directory_path() / "dxesim-sweep-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("cannot create a folder for the sweep");
  // Taken after mkdtemp, which replaces the X characters inside `templ` itself.
  const std::filesystem::path scratch = templ;
  // Output still buffered at the fork would be copied into the children and written again when
  // they flush.
  std::fflush(nullptr);
  // Maps a child's process ID to the index of its case, since children finish in no fixed order.
  std::map<pid_t, std::size_t> running;
  std::size_t next = 0;
  auto result_file = [&](std::size_t i) { return scratch / (std::to_string(i) + ".json"); };
  auto log_file = [&](std::size_t i) { return scratch / (std::to_string(i) + ".log"); };
  while (next < cases.size() || !running.empty()) {
    // With `jobs` at 0 one child still runs; otherwise nothing would be started and the wait below
    // would have no child.
    while (next < cases.size() && running.size() < std::max(1u, jobs)) {
      const std::size_t i = next++;
      pid_t pid = fork();
      if (pid < 0) throw std::runtime_error("fork failed");
      if (pid == 0) {
        // The log is what the parent quotes after a crash. If it cannot be opened, the child goes
        // on with the inherited output.
        int log = open(log_file(i).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (log >= 0) {
          dup2(log, STDOUT_FILENO);
          dup2(log, STDERR_FILENO);
        }
        BoardBoot boot = BootBoardOnce(board, {}, [&](Platform& p) { prepare(p, cases[i]); });
        SweepCase judged = cases[i];
        Judge(board, full, boot, judged);
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before _exit, which runs no destructors.
        std::ofstream(result_file(i)) << CaseJson(judged).dump();
        // _exit does not flush stdio, so the log would lose its last lines without this. Leaving
        // through _exit also keeps the child out of the parent's loop and its exit handlers.
        std::fflush(nullptr);
        _exit(0);
      }
      running[pid] = i;
    }
    int status = 0;
    // Waits for whichever child ends first, which frees a slot for the next case.
    pid_t pid = waitpid(-1, &status, 0);
    if (pid < 0) break;
    auto it = running.find(pid);
    // A child of this process that was not started here is ignored.
    if (it == running.end()) continue;
    const std::size_t i = it->second;
    running.erase(it);
    SweepCase& c = cases[i];
    std::ifstream in(result_file(i));
    // With exceptions off, a half-written file parses to a discarded value, and a missing one
    // gives null; neither is an object, so both count as a failed child below.
    json result = in ? json::parse(in, nullptr, false) : json();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && result.is_object()) {
      c.followed = result["followed"].get<std::vector<std::string>>();
      c.faults = result["faults"].get<std::vector<std::string>>();
    } else {
      // Also reached when a child exits with 0 but left no readable result.
      c.faults.push_back((WIFSIGNALED(status) ? "crashed with signal " + std::to_string(WTERMSIG(status))
                                              : "ended with exit status " + std::to_string(WEXITSTATUS(status))) +
                         "; its output:\n" + FileTail(log_file(i)));
    }
  }
  // The error_code overload keeps a failed cleanup from throwing away the finished results.
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
}

}  // namespace

// True for a report without cases as well.
bool SweepReport::Passed() const {
  return std::all_of(cases.begin(), cases.end(), [](const SweepCase& c) { return c.faults.empty(); });
}

std::string SweepReport::Table() const {
  // One row per image: its distinct sites, its failed allocations, those with faults, and how many
  // cases led to the same outcome text.
  struct Row {
    std::set<std::string> sites;
    std::size_t failed = 0, failing = 0;
    std::map<std::string, std::size_t> followed;
  };
  std::map<std::string, Row> rows;
  std::vector<const SweepCase*> type_cases, failing;
  for (const SweepCase& c : cases) {
    if (!c.faults.empty()) failing.push_back(&c);
    // Number 0 marks a case that fails a whole memory type; it has no single image or site and so
    // gets its own section.
    if (c.number == 0) {
      type_cases.push_back(&c);
      continue;
    }
    Row& row = rows[c.image];
    row.sites.insert(c.site);
    ++row.failed;
    row.failing += !c.faults.empty();
    std::string what;
    for (const std::string& f : c.followed) what += (what.empty() ? "" : "; ") + f;
    // The outcomes of a case are joined into one text first, so cases are counted together only if
    // everything that followed was the same.
    ++row.followed[what.empty() ? "nothing visible" : what];
  }
  std::ostringstream out;
  out << "allocation-failure sweep of board " << board << ": " << allocations << " allocations in a full boot\n";
  out << "image              sites  failed  failing  what followed (cases)\n";
  for (const auto& [image, row] : rows) {
    char head[96];
    std::snprintf(head, sizeof(head), "%-18s %5zu  %6zu  %7zu  ", image.c_str(), row.sites.size(), row.failed,
                  row.failing);
    bool first = true;
    for (const auto& [what, n] : row.followed) {
      // The image columns are printed on the first line of a row; further outcomes are indented by
      // the same width.
      out << (first ? std::string(head) : std::string(std::string(head).size(), ' ')) << what << " (" << n << ")\n";
      first = false;
    }
  }
  if (!type_cases.empty()) out << "every allocation of one memory type failing:\n";
  for (const SweepCase* c : type_cases) {
    std::string what;
    for (const std::string& f : c->followed) what += (what.empty() ? "" : "; ") + f;
    out << "  " << c->type << ": " << (what.empty() ? "nothing visible" : what)
        << (c->faults.empty() ? "" : "  FAILS") << "\n";
  }
  out << (failing.empty() ? "every case ended in an allowed outcome\n"
                          : std::to_string(failing.size()) + " case(s) did not:\n");
  for (const SweepCase* c : failing) {
    out << "  " << c->failed;
    if (c->number != 0) out << " (" << c->type << (c->pool ? " pool" : " pages") << ", " << c->site
                            << (c->requester != c->image ? ", for " + c->requester : "") << ")";
    out << ":\n";
    for (const std::string& f : c->faults) out << "    " << f << "\n";
  }
  return out.str();
}

SweepReport SweepAllocationFailures(const Board& board, const SweepOptions& options) {
  SweepReport report;
  report.board = board.name;
  std::vector<AllocationRecord> records;
  BoardBoot full = BootBoardOnce(board, {}, [&](Platform& platform) {
    // Installed through `prepare`, the same point at which RunCases arms the failure, so both
    // start after ApplyBoard and before RunBoot.
    platform.memory().ObserveAllocations([&](std::uint64_t, EFI_MEMORY_TYPE type, bool pool, const std::string& caller) {
      records.push_back(RecordAllocation(platform, type, pool, caller));
    });
  });
  // Without a successful full boot there is nothing to measure the failing ones against.
  if (!full.outcome.succeeded) throw std::runtime_error("the full boot of board " + board.name + " failed");
  report.allocations = records.size();
  std::vector<SweepCase> by_number, by_type;
  std::set<std::string> types;
  // Counts from 1, because 0 marks the cases by memory type; record k sits at index k - 1.
  for (std::size_t k = 1; k <= records.size(); ++k) {
    const AllocationRecord& r = records[k - 1];
    types.insert(r.type);
    SweepCase c;
    c.failed = "allocation " + std::to_string(k);
    c.number = k;
    c.image = r.image;
    c.site = r.site;
    c.requester = r.requester;
    c.type = r.type;
    c.pool = r.pool;
    by_number.push_back(std::move(c));
  }
  // The set holds just the types the full boot used, each once and in name order.
  for (const std::string& type : types) {
    SweepCase c;
    c.failed = "every " + type + " allocation";
    c.type = type;
    by_type.push_back(std::move(c));
  }
  if (options.each_allocation) {
    RunCases(board, full, by_number, options.jobs,
             [](Platform& p, const SweepCase& c) { p.memory().FailNthAllocation(static_cast<unsigned>(c.number)); });
    report.cases.insert(report.cases.end(), by_number.begin(), by_number.end());
  }
  if (options.each_memory_type) {
    RunCases(board, full, by_type, options.jobs, [](Platform& p, const SweepCase& c) {
      // The case carries the type's name, not its value, so the enumeration is searched for the
      // type that bears it.
      for (UINT32 t = EfiReservedMemoryType; t < EfiMaxMemoryType; ++t) {
        auto type = static_cast<EFI_MEMORY_TYPE>(t);
        if (c.type == PhysicalMemory::MemoryTypeName(type)) p.memory().FailAllocationsOfType(type);
      }
    });
    report.cases.insert(report.cases.end(), by_type.begin(), by_type.end());
  }
  return report;
}

}  // namespace dxesim

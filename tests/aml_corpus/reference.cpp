/*
 * Runs the external ACPI tools through the shell and turns their printed text into paths, types
 * and definitions that tests can compare. The namespace listing and the disassembly come from
 * different tools but end in the same path form, because both are joined by one helper and names
 * are padded to four characters. The listing is rebuilt with a stack of names indexed by depth,
 * the disassembly with a stack of open braces. Exit statuses are not looked at: success is judged
 * by the output, so a missing heading or a missing .dsl file is what raises an error.
 */
#include "reference.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

namespace corpus {
namespace {

// Reads until the command closes its output, then pclose runs as the pipe's deleter. It throws
// when the pipe cannot be opened; a command that starts and fails just returns whatever it
// printed.
std::string Run(const std::string& command) {
  std::array<char, 4096> buffer;
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) throw std::runtime_error("cannot run: " + command);
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) out.append(buffer.data(), n);
  return out;
}

// The single quotes keep spaces and dollar signs in a path from being interpreted by the shell.
std::string Quote(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// Pads short segments with underscores, so "PCI0.EC0" gives PCI0 and EC0_. Empty segments are
// dropped, which makes an empty name an empty list; longer segments are not cut.
std::vector<std::string> SplitSegments(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string seg; std::getline(in, seg, '.');) {
    if (seg.empty()) continue;
    while (seg.size() < 4) seg += '_';
    out.push_back(seg);
  }
  return out;
}

// Dropping the first character assumes the leading backslash. The root path "\" gives an empty
// list, while an empty string would make substr throw.
std::vector<std::string> PathSegments(const Path& path) { return SplitSegments(path.substr(1)); }

// Inverse of PathSegments: no segments give "\", and the dot goes between segments but not after
// the backslash.
Path JoinPath(const std::vector<std::string>& segments) {
  Path p = "\\";
  for (std::size_t i = 0; i < segments.size(); ++i) p += (i ? "." : "") + segments[i];
  return p;
}

// Removes string literals and comments (block comments may span lines).
std::string StripLine(const std::string& line, bool& in_block_comment) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (in_block_comment) {
      if (line.compare(i, 2, "*/") == 0) {
        in_block_comment = false;
        // Together with the loop's own increment this steps over both characters of the marker, so
        // its slash is not read again.
        ++i;
      }
      continue;
    }
    if (line.compare(i, 2, "/*") == 0) {
      in_block_comment = true;
      ++i;
      continue;
    }
    if (line.compare(i, 2, "//") == 0) break;
    if (line[i] == '"') {
      // An empty literal stays in place of the text, so braces, parentheses and comment markers
      // inside a string cannot disturb the later counting.
      out += "\"\"";
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        // An escaped quote must not end the literal, so the character after a backslash is skipped
        // as well.
        if (line[i] == '\\') ++i;
      }
      continue;
    }
    out += line[i];
  }
  return out;
}

enum class Block { Root, Scope, Method, Conditional, Other };

// One open brace: what kind of block it belongs to, and the path against which names inside it are
// resolved.
struct Frame {
  Block kind;
  Path scope;
};

}  // namespace

std::string RunCommand(const std::string& command) { return Run(command); }

std::map<std::string, std::string> ToolAnswers(const std::filesystem::path& table,
                                               const std::vector<std::string>& paths, std::string* output) {
  std::string command = std::string(DXESIM_TOOL) + " aml " + Quote(table);
  for (const std::string& path : paths) command += " '" + path + "'";
  std::string printed = Run(command + " 2>&1");
  // Handed over before parsing, so the caller can show the full text even when no line of it is
  // recognised.
  if (output != nullptr) *output = printed;
  std::set<std::string> asked(paths.begin(), paths.end());
  std::map<std::string, std::string> answers;
  std::istringstream lines(printed);
  for (std::string line; std::getline(lines, line);) {
    std::size_t colon = line.find(": ");
    // Error messages share the stream, so a line counts as an answer only if the text before its
    // first ": " is a path that was asked for. A path without such a line is absent from the map.
    if (colon == std::string::npos || asked.count(line.substr(0, colon)) == 0) continue;
    answers[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return answers;
}

// Works on the text alone and does not search ancestor scopes. For "^EC0" in \_SB_.PCI0 the
// segments are _SB_ and PCI0; the caret removes PCI0, EC0 is padded to EC0_, and the result is
// \_SB_.EC0_. Carets beyond the root have no further effect, and a leading backslash ignores the
// scope.
Path ResolveAslName(const Path& scope, const std::string& name) {
  if (!name.empty() && name[0] == '\\') return JoinPath(SplitSegments(name.substr(1)));
  std::vector<std::string> segments = PathSegments(scope);
  std::size_t i = 0;
  for (; i < name.size() && name[i] == '^'; ++i) {
    if (!segments.empty()) segments.pop_back();
  }
  for (const std::string& s : SplitSegments(name.substr(i))) segments.push_back(s);
  return JoinPath(segments);
}

std::string OpcodeForKeyword(const std::string& keyword) {
  static const std::pair<const char*, const char*> kMap[] = {
      {"Name", "NameOp"},           {"Device", "DeviceOp"},         {"Method", "MethodOp"},
      {"OperationRegion", "OpRegionOp"}, {"Processor", "ProcessorOp"}, {"PowerResource", "PowerResOp"},
      {"ThermalZone", "ThermalZoneOp"},  {"Mutex", "MutexOp"},       {"Event", "EventOp"},
      {"Alias", "AliasOp"},         {"DataTableRegion", "DataRegionOp"},
  };
  for (const auto& [k, op] : kMap) {
    if (keyword == k) return op;
  }
  // A keyword outside the map gives "?", which equals none of the opcode names above.
  return "?";
}

std::vector<NamespaceEntry> ReferenceNamespace(const std::vector<std::filesystem::path>& tables) {
  std::string command = std::string(ACPIEXEC_PROGRAM) + " -di -b Namespace";
  for (const auto& t : tables) command += " " + Quote(t);
  std::string output = Run(command + " 2>&1");
  std::istringstream in(output);
  std::vector<NamespaceEntry> entries;
  // Names from the top level down to the last entry read; an entry's depth is its index here.
  std::vector<std::string> stack;
  bool listing = false;
  static const std::regex kLine(R"(^\s*(\d+)\s+(\S{4})\s+(\S+))");
  for (std::string line; std::getline(in, line);) {
    if (line.find("ACPI Namespace (from Namespace Root)") != std::string::npos) {
      listing = true;
      continue;
    }
    if (!listing) continue;
    if (line.rfind("Namespace node count", 0) == 0) break;
    std::smatch m;
    if (!std::regex_search(line, m, kLine)) continue;
    std::size_t depth = std::stoul(m[1]);
    if (depth > stack.size()) continue;  // not a listing line
    // Cutting to the depth drops the previous entry at this level and everything below it. With
    // _SB_, PCI0, LPCB on the stack, a line of depth 1 named EC0_ leaves _SB_, EC0_ and yields
    // \_SB_.EC0_.
    stack.resize(depth);
    stack.push_back(m[2]);
    entries.push_back({JoinPath(stack), m[3]});
  }
  if (!listing) throw std::runtime_error("acpiexec gave no namespace:\n" + output);
  return entries;
}

std::vector<Definition> DisassembledDefinitions(const std::filesystem::path& table,
                                                const std::vector<std::filesystem::path>& externals) {
  // The process id and table name in the folder name keep runs in different processes, and of
  // differently named tables, apart.
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("dxesim-corpus-" + std::to_string(::getpid()) + "-" + table.stem().string());
  std::filesystem::create_directories(dir);
  std::filesystem::path copy = dir / table.filename();
  std::filesystem::copy_file(table, copy, std::filesystem::copy_options::overwrite_existing);
  std::string command = std::string(IASL_PROGRAM) + " -p " + Quote(dir / table.stem());
  if (!externals.empty()) {
    command += " -e";
    for (const auto& e : externals) command += " " + Quote(e);
  }
  command += " -d " + Quote(copy) + " 2>&1";
  std::string log = Run(command);
  std::ifstream dsl(dir / (table.stem().string() + ".dsl"));
  if (!dsl) throw std::runtime_error("iasl produced no disassembly:\n" + log);

  static const std::regex kDefine(
      R"(^\s*(Name|Device|Method|OperationRegion|Processor|PowerResource|ThermalZone|Mutex|Event|DataTableRegion)\s*\(\s*([\\^A-Z0-9_.]+))");
  static const std::regex kAlias(R"(^\s*Alias\s*\(\s*[^,]+,\s*([\\^A-Z0-9_.]+)\s*\))");
  static const std::regex kScopeOpener(R"(^\s*(Scope|Device|Method|Processor|PowerResource|ThermalZone)\s*\(\s*([\\^A-Z0-9_.]+))");
  static const std::regex kConditional(R"(^\s*(If|Else|ElseIf|While|Switch|Case|Default)\b)");
  static const std::regex kDefinitionBlock(R"(^\s*DefinitionBlock\b)");

  std::vector<Definition> definitions;
  std::vector<Frame> stack;
  // What the next opening brace will belong to. It outlives the line that set it, because the
  // brace may stand on a later line than its keyword.
  Frame pending{Block::Other, ""};
  bool in_comment = false;
  int open_parens = 0;
  auto scope = [&] { return stack.empty() ? Path("\\") : stack.back().scope; };
  // Looks at every enclosing frame, not just the innermost: a Name in a Device inside an If is
  // still conditional.
  auto flags = [&](Definition& d) {
    for (const Frame& f : stack) {
      d.in_method = d.in_method || f.kind == Block::Method;
      d.in_conditional = d.in_conditional || f.kind == Block::Conditional;
    }
    d.in_body = d.in_method || d.in_conditional;
  };
  for (std::string raw; std::getline(dsl, raw);) {
    std::string line = StripLine(raw, in_comment);
    // The patterns see just the text before the first brace; the braces themselves are handled at
    // the end of the loop.
    std::string text = line.substr(0, line.find_first_of("{}"));
    std::smatch m;
    bool blank = text.find_first_not_of(" \t\r") == std::string::npos;
    // Only lines that start with a keyword of interest go to the patterns.
    std::size_t word_start = text.find_first_not_of(" \t");
    std::size_t word_end = blank ? 0 : text.find_first_not_of(
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", word_start);
    std::string word = blank ? "" : text.substr(word_start, word_end == std::string::npos ? std::string::npos
                                                                                          : word_end - word_start);
    // Must contain each keyword the patterns can start with. A line whose first word is not listed
    // here is treated as an ordinary statement and never reaches them.
    static const std::set<std::string> kKeywords = {
        "Name",   "Device", "Method", "OperationRegion", "Processor", "PowerResource", "ThermalZone",
        "Mutex",  "Event",  "DataTableRegion", "Alias", "Scope", "If", "Else", "ElseIf", "While",
        "Switch", "Case",   "Default", "DefinitionBlock"};
    // A line that continues an unclosed parenthesis of the line before
    // (a long If condition, say) belongs to that line's statement.
    bool continuation = open_parens > 0;
    // Counted after continuation is decided, so a line that opens a parenthesis is not taken as
    // its own continuation.
    for (char c : line) open_parens += c == '(' ? 1 : c == ')' ? -1 : 0;
    if (open_parens < 0) open_parens = 0;
    if (continuation) {
      // pending stays what the statement's first line made it
    } else if (!blank && kKeywords.count(word) == 0) {
      // A brace after other text, such as a Buffer's, keeps the surrounding scope. Blank lines
      // skip this branch, so a brace on its own line still gets what the keyword line left
      // pending.
      pending = {Block::Other, scope()};
    } else if (!blank) {
      if (std::regex_search(text, m, kDefine)) {
        // Resolved and flagged before the object's own brace is pushed, so a Method at the top
        // level is not marked as being inside a method.
        Definition d{ResolveAslName(scope(), m[2]), m[1]};
        flags(d);
        definitions.push_back(d);
      } else if (std::regex_search(text, m, kAlias)) {
        Definition d{ResolveAslName(scope(), m[1]), "Alias"};
        flags(d);
        definitions.push_back(d);
      }
      // Tested separately from the definitions above, since a Device or Method line both defines
      // an object and opens a scope.
      if (std::regex_search(text, m, kScopeOpener)) {
        pending = {m[1] == "Method" ? Block::Method : Block::Scope, ResolveAslName(scope(), m[2])};
      } else if (std::regex_search(text, kConditional)) {
        pending = {Block::Conditional, scope()};
      } else if (std::regex_search(text, kDefinitionBlock)) {
        pending = {Block::Root, "\\"};
      } else {
        pending = {Block::Other, scope()};
      }
    }
    for (char c : line) {
      if (c == '{') {
        // Pushing comes before the reset, so scope() below already returns the scope of the block
        // just opened.
        stack.push_back(pending);
        pending = {Block::Other, scope()};
      } else if (c == '}' && !stack.empty()) {
        stack.pop_back();
      }
    }
  }
  std::filesystem::remove_all(dir);
  return definitions;
}

}  // namespace corpus

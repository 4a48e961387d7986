// What the reference ACPI tools say about a table: the namespace the
// reference interpreter (acpiexec) builds from it, and where its
// disassembly (iasl -d) defines each named object.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace corpus {

// A namespace path in the form "\_SB_.PCI0.LPCB" (4-character segments),
// "\" for the root.
using Path = std::string;

struct NamespaceEntry {
  Path path;
  std::string type;  // as acpiexec prints it: Device, Method, Integer, Region, ...
};

// Loads the tables into acpiexec (static tables only: _STA and _INI are not
// run) and returns its namespace listing. Throws on a tool failure.
std::vector<NamespaceEntry> ReferenceNamespace(const std::vector<std::filesystem::path>& tables);

struct Definition {
  Path path;
  std::string keyword;   // Name, Device, Method, OperationRegion, Processor, ...
  bool in_body = false;  // inside a Method, If, Else, ElseIf, While, Switch or Case body
  bool in_method = false;
  bool in_conditional = false;
};

// Disassembles the table (with the other tables named for external
// references) and returns every named-object definition in source order.
std::vector<Definition> DisassembledDefinitions(const std::filesystem::path& table,
                                                const std::vector<std::filesystem::path>& externals);

// "_SB" -> "_SB_"; resolves a name as written in ASL against a scope path.
Path ResolveAslName(const Path& scope, const std::string& name);

// The AML opcode name that defines an object of this ASL keyword.
std::string OpcodeForKeyword(const std::string& keyword);

// Runs a shell command; what it printed (standard output only).
std::string RunCommand(const std::string& command);

// What `dxesim aml TABLE PATH...` answers for each path, as it prints it
// ("0x2B DeviceOp", "not found"); *Output (when given) receives all it printed.
std::map<std::string, std::string> ToolAnswers(const std::filesystem::path& table,
                                               const std::vector<std::string>& paths, std::string* output);

}  // namespace corpus

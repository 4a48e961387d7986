// Evaluating objects of published tables with acpiexec, as an operating
// system's interpreter would.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "boot_run.h"

namespace boot_testing {

// Evaluates each path in one acpiexec run over the table files (the DSDT
// first); the text of each evaluation by path.
inline std::map<std::string, std::string> Evaluate(const std::vector<fs::path>& tables,
                                                   const std::vector<std::string>& paths) {
  std::string commands;
  for (const std::string& path : paths) commands += (commands.empty() ? "" : "; ") + ("evaluate " + path);
  std::string files;
  for (const fs::path& table : tables) files += " '" + table.string() + "'";
  std::string output;
  RunCommand("acpiexec -b '" + commands + "'" + files, &output);
  std::map<std::string, std::string> results;
  const std::string marker = "Evaluating ";
  for (std::size_t at = output.find(marker); at != std::string::npos;) {
    const std::size_t end = output.find('\n', at);
    const std::string path = output.substr(at + marker.size(), end - at - marker.size());
    const std::size_t next = output.find(marker, end);
    results[path] = output.substr(end, next == std::string::npos ? std::string::npos : next - end);
    at = next;
  }
  return results;
}

inline std::map<std::string, std::string> Evaluate(const fs::path& table, const std::vector<std::string>& paths) {
  return Evaluate(std::vector<fs::path>{table}, paths);
}

inline bool Found(const std::string& result) { return result.find("AE_NOT_FOUND") == std::string::npos; }

inline std::optional<std::uint64_t> Integer(const std::string& result) {
  const std::size_t at = result.find("[Integer] = ");
  if (at == std::string::npos) return std::nullopt;
  return std::stoull(result.substr(at + 12, 16), nullptr, 16);
}

}  // namespace boot_testing

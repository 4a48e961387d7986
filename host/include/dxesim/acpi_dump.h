// The ACPI tables an operating system would find: from the RSDP in the
// configuration table through the XSDT (or RSDT) to every table, the FADT's
// FACS and DSDT included. Every read is checked against the simulated memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "dxesim/platform.h"

namespace dxesim {

struct PublishedTable {
  std::string signature;  // "RSDP", "XSDT", "FACP", ...
  std::uint64_t address = 0;
  std::vector<std::uint8_t> bytes;
  bool in_rsdt = false;
  bool in_xsdt = false;
  std::string reached_from;  // "RSDP", "XSDT", "RSDT", "FADT"
  std::string file_name;     // rsdp.dat, facp.dat, facp1.dat, ...
};

struct PublishedTables {
  std::vector<PublishedTable> tables;
  std::vector<std::string> problems;  // what an OS would stumble on
};

PublishedTables FindPublishedTables(Platform& platform);

// The problems FindPublishedTables would report, found by the same walk
// without copying the tables out.
std::vector<std::string> PublishedTableProblems(Platform& platform);

// The text acpidump writes (and acpixtract reads) for these tables.
std::string AcpiDumpText(const PublishedTables& tables);

// Writes <dir>/<file_name> for every table.
void WriteTableFiles(const PublishedTables& tables, const std::filesystem::path& dir);

}  // namespace dxesim

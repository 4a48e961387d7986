// The MP configuration table as a legacy operating system finds it: the MP
// floating pointer found by scanning the legacy BIOS region 0xE0000-0xFFFFF
// on 16-byte boundaries for "_MP_" (with a valid checksum), and the
// configuration table it points at; and a decoder that lists every entry in
// the style of the classic mptable tool.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "dxesim/platform.h"

namespace dxesim {

struct FoundMpTable {
  bool found = false;  // a floating pointer with a valid checksum
  std::uint64_t floating_pointer_address = 0;
  std::uint64_t table_address = 0;  // from the floating pointer; 0: none
  // The 16 bytes of the floating pointer, then the configuration table's
  // base and extended bytes as far as they could be read.
  std::vector<std::uint8_t> image;
  std::vector<std::string> problems;
};

FoundMpTable FindMpTable(Platform& platform);

struct MpTableListing {
  std::string text;                   // one entry a line
  std::vector<std::string> problems;  // what could not be decoded (also in text)
};

// Decodes an image laid out as FoundMpTable::image: the floating pointer
// (its physical address given), then the configuration table. Every read is
// bounded by the image; checksums, the entry count and every entry length
// are checked, and what cannot be decoded is reported, not guessed.
MpTableListing DecodeMpTable(std::span<const std::uint8_t> image, std::uint64_t floating_pointer_address);

}  // namespace dxesim

#include <filesystem>
#include <nlohmann/json.hpp>

namespace dxesim {

// The boot summary's "mptable" record: the floating pointer's address, the
// configuration table it points at and its MPS_TABLE configuration-table
// entry (null when absent), the lengths and entry count, and every problem
// the scan and the decoder met.
nlohmann::json MpTableSummary(Platform& platform);

// Writes <out>/mptable.bin (floating pointer, then the configuration table)
// and <out>/mptable.txt (the decoded listing) when a floating pointer is
// found; removes them otherwise.
void WriteMpTableFiles(Platform& platform, const std::filesystem::path& out);

}  // namespace dxesim

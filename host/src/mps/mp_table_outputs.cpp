/*
 * Reports the MP table found in a platform's memory, once as a JSON summary and once as a raw
 * image with a text listing. Both functions run FindMpTable afresh and hand its image to
 * DecodeMpTable, so neither depends on the other having run.
 */
#include <cstring>
#include <fstream>

#include "dxesim/config_table.h"
#include "dxesim/hex_text.h"
#include "dxesim/mp_table.h"
#include "mps/mp_table.h"

namespace dxesim {

nlohmann::json MpTableSummary(Platform& platform) {
  nlohmann::json j;
  j["configuration_table_entry"] = nullptr;
  for (const auto& entry : platform.config().Entries()) {
    if (std::memcmp(&entry.guid, &MPS_TABLE_GUID, sizeof(EFI_GUID)) == 0)
      j["configuration_table_entry"] = HexText(reinterpret_cast<std::uintptr_t>(entry.table), 8);
  }
  FoundMpTable found = FindMpTable(platform);
  // A null here means no floating pointer passed the scan; a null table beside a valid floating
  // pointer means its address field was zero.
  j["floating_pointer"] = found.found ? nlohmann::json(HexText(found.floating_pointer_address, 8)) : nullptr;
  j["table"] = found.table_address != 0 ? nlohmann::json(HexText(found.table_address, 8)) : nullptr;
  std::vector<std::string> problems = found.problems;
  if (found.found) {
    MpTableListing listing = DecodeMpTable(found.image, found.floating_pointer_address);
    problems.insert(problems.end(), listing.problems.begin(), listing.problems.end());
    MP_CONFIGURATION_TABLE_HEADER header;
    // The configuration table header follows the floating pointer in the image. When the table was
    // absent or unreadable the image ends at the floating pointer, and the fields below are left
    // out.
    if (found.image.size() >= sizeof(MP_FLOATING_POINTER) + sizeof header) {
      std::memcpy(&header, found.image.data() + sizeof(MP_FLOATING_POINTER), sizeof header);
      j["base_table_length"] = header.BaseTableLength;
      j["extended_table_length"] = header.ExtendedTableLength;
      j["entry_count"] = header.EntryCount;
    }
  }
  j["problems"] = problems;
  return j;
}

void WriteMpTableFiles(Platform& platform, const std::filesystem::path& out) {
  FoundMpTable found = FindMpTable(platform);
  if (!found.found) {
    // Files from an earlier run would otherwise pass for this run's result.
    std::filesystem::remove(out / "mptable.bin");
    std::filesystem::remove(out / "mptable.txt");
    return;
  }
  std::ofstream(out / "mptable.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(found.image.data()), std::streamsize(found.image.size()));
  MpTableListing listing = DecodeMpTable(found.image, found.floating_pointer_address);
  std::ofstream text(out / "mptable.txt");
  for (const std::string& p : found.problems) text << "NOT DECODED: " << p << "\n";
  text << listing.text;
}

}  // namespace dxesim

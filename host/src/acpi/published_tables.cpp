#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include "dxesim/acpi_dump.h"

#include "acpi/rsdp.h"
#include "dxesim/config_table.h"
#include "dxesim/memory.h"

namespace dxesim {
namespace {


// Byte positions an operating system reads (ACPI: RSDP, description header,
// FADT, FACS).
constexpr std::size_t kRsdpV1Length = 20;
constexpr std::size_t kRsdpRevision = 15;
constexpr std::size_t kRsdpRsdtAddress = 16;
constexpr std::size_t kRsdpLength = 20;
constexpr std::size_t kRsdpXsdtAddress = 24;
constexpr std::size_t kRsdpV2MinLength = 36;
constexpr std::size_t kHeaderLength = 36;
constexpr std::size_t kHeaderLengthField = 4;
constexpr std::size_t kFadtFirmwareCtrl = 36;
constexpr std::size_t kFadtDsdt = 40;
constexpr std::size_t kFadtXFirmwareCtrl = 132;
constexpr std::size_t kFadtXDsdt = 140;
constexpr std::size_t kFacsMinLength = 64;
constexpr std::uint32_t kMaxTableLength = 16u << 20;  // anything bigger is garbage

std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint32_t v = 0;
  if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
  return v;
}
std::uint64_t Le64(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint64_t v = 0;
  if (at + 8 <= b.size()) std::memcpy(&v, b.data() + at, 8);
  return v;
}

class TableWalker {
 public:
  explicit TableWalker(Platform& platform) : memory_(platform.memory()) {}

  bool Read(std::uint64_t address, std::size_t size, std::vector<std::uint8_t>& out, const std::string& what) {
    char text[32];
    std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(address));
    if (address == 0 || !memory_.IsMapped(address, size)) {
      result.problems.push_back(what + " at " + text + " is outside memory");
      return false;
    }
    // A table left behind in freed (or never allocated) memory is what the
    // operating system would stumble on, not something to read.
    std::string why;
    if (!memory_.Accessible(address, size, &why)) {
      result.problems.push_back(what + " at " + text + " is not in allocated memory: " + why);
      return false;
    }
    out.resize(size);
    std::memcpy(out.data(), reinterpret_cast<const void*>(address), size);
    return true;
  }

  // Reads a table whose length is at offset 4 of its header.
  PublishedTable* AddTable(std::uint64_t address, const std::string& from, std::size_t min_length) {
    if (auto it = by_address_.find(address); it != by_address_.end()) return &result.tables[it->second];
    std::vector<std::uint8_t> head;
    if (!Read(address, 8, head, "table listed by " + from)) return nullptr;
    std::uint32_t length = Le32(head, kHeaderLengthField);
    std::string signature(head.begin(), head.begin() + 4);
    if (length < min_length || length > kMaxTableLength) {
      result.problems.push_back(signature + " listed by " + from + " has a bad length " + std::to_string(length));
      return nullptr;
    }
    PublishedTable table;
    if (!Read(address, length, table.bytes, signature + " listed by " + from)) return nullptr;
    table.signature = signature;
    table.address = address;
    table.reached_from = from;
    by_address_[address] = result.tables.size();
    result.tables.push_back(std::move(table));
    return &result.tables.back();
  }

  PublishedTables result;

 private:
  PhysicalMemory& memory_;
  std::map<std::uint64_t, std::size_t> by_address_;
};

std::string FileStem(std::string signature) {
  for (char& c : signature) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return signature;
}

}  // namespace

PublishedTables FindPublishedTables(Platform& platform) {
  TableWalker walker(platform);
  ConfigurationTable& config = platform.config();
  void* rsdp20 = config.Find(EFI_ACPI_20_TABLE_GUID);
  void* rsdp10 = config.Find(EFI_ACPI_TABLE_GUID);
  void* rsdp_pointer = rsdp20 != nullptr ? rsdp20 : rsdp10;
  if (rsdp_pointer == nullptr) {
    walker.result.problems.push_back("no RSDP in the configuration table");
    return walker.result;
  }
  if (rsdp10 != nullptr && rsdp20 != nullptr && rsdp10 != rsdp20) {
    walker.result.problems.push_back("the ACPI 1.0 and 2.0 configuration-table entries name different RSDPs");
  }
  auto rsdp_address = reinterpret_cast<std::uint64_t>(rsdp_pointer);
  PublishedTable rsdp;
  if (!walker.Read(rsdp_address, kRsdpV1Length, rsdp.bytes, "RSDP")) return walker.result;
  if (rsdp.bytes[kRsdpRevision] >= 2) {
    std::vector<std::uint8_t> head;
    walker.Read(rsdp_address, kRsdpV2MinLength, head, "RSDP");
    std::uint32_t length = Le32(head, kRsdpLength);
    if (length >= kRsdpV2MinLength && length < 4096) walker.Read(rsdp_address, length, rsdp.bytes, "RSDP");
  }
  rsdp.signature = "RSDP";
  rsdp.address = rsdp_address;
  rsdp.reached_from = "configuration table";
  walker.result.tables.push_back(rsdp);

  std::uint64_t xsdt_address = rsdp.bytes.size() >= kRsdpV2MinLength ? Le64(rsdp.bytes, kRsdpXsdtAddress) : 0;
  std::uint64_t rsdt_address = Le32(rsdp.bytes, kRsdpRsdtAddress);
  std::vector<std::uint64_t> xsdt_entries, rsdt_entries;
  if (xsdt_address != 0) {
    if (PublishedTable* xsdt = walker.AddTable(xsdt_address, "RSDP", kHeaderLength)) {
      for (std::size_t at = kHeaderLength; at + 8 <= xsdt->bytes.size(); at += 8) {
        xsdt_entries.push_back(Le64(xsdt->bytes, at));
      }
    }
  }
  if (rsdt_address != 0) {
    if (PublishedTable* rsdt = walker.AddTable(rsdt_address, "RSDP", kHeaderLength)) {
      for (std::size_t at = kHeaderLength; at + 4 <= rsdt->bytes.size(); at += 4) {
        rsdt_entries.push_back(Le32(rsdt->bytes, at));
      }
    }
  }
  std::set<std::uint64_t> in_xsdt(xsdt_entries.begin(), xsdt_entries.end());
  std::set<std::uint64_t> in_rsdt(rsdt_entries.begin(), rsdt_entries.end());
  std::vector<std::pair<std::uint64_t, std::string>> listed;
  for (std::uint64_t a : xsdt_entries) listed.emplace_back(a, "XSDT");
  for (std::uint64_t a : rsdt_entries) {
    if (!in_xsdt.count(a)) listed.emplace_back(a, "RSDT");
  }
  std::vector<std::uint64_t> fadts;
  for (auto& [address, from] : listed) {
    PublishedTable* table = walker.AddTable(address, from, kHeaderLength);
    if (table == nullptr) continue;
    table->in_xsdt = in_xsdt.count(address) > 0;
    table->in_rsdt = in_rsdt.count(address) > 0;
    if (table->signature == "FACP") fadts.push_back(address);
  }
  // Each FADT leads to a FACS and a DSDT, by its 64-bit fields when set.
  for (std::uint64_t fadt_address : fadts) {
    std::vector<std::uint8_t> fadt;
    for (const PublishedTable& t : walker.result.tables) {
      if (t.address == fadt_address) fadt = t.bytes;
    }
    std::uint64_t facs = Le64(fadt, kFadtXFirmwareCtrl);
    if (facs == 0) facs = Le32(fadt, kFadtFirmwareCtrl);
    std::uint64_t dsdt = Le64(fadt, kFadtXDsdt);
    if (dsdt == 0) dsdt = Le32(fadt, kFadtDsdt);
    if (facs != 0) walker.AddTable(facs, "FADT", kFacsMinLength);
    if (dsdt != 0) walker.AddTable(dsdt, "FADT", kHeaderLength);
  }
  std::map<std::string, int> seen;
  for (PublishedTable& t : walker.result.tables) {
    int n = seen[t.signature]++;
    t.file_name = FileStem(t.signature) + (n == 0 ? "" : std::to_string(n)) + ".dat";
  }
  return walker.result;
}

std::string AcpiDumpText(const PublishedTables& tables) {
  std::string out;
  char line[128];
  for (const PublishedTable& t : tables.tables) {
    std::string name = t.signature == "RSDP" ? "RSDP" : t.signature;
    std::snprintf(line, sizeof(line), "%s @ 0x%016llX\n", name.c_str(), static_cast<unsigned long long>(t.address));
    out += line;
    for (std::size_t at = 0; at < t.bytes.size(); at += 16) {
      std::snprintf(line, sizeof(line), "    %04zX:", at);
      out += line;
      std::string ascii;
      for (std::size_t i = 0; i < 16; ++i) {
        if (at + i < t.bytes.size()) {
          std::uint8_t b = t.bytes[at + i];
          std::snprintf(line, sizeof(line), " %02X", b);
          out += line;
          ascii += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
        } else {
          out += "   ";
        }
      }
      out += "  " + ascii + "\n";
    }
    out += "\n";
  }
  return out;
}

void WriteTableFiles(const PublishedTables& tables, const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  for (const PublishedTable& t : tables.tables) {
    std::ofstream file(dir / t.file_name, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(t.bytes.data()), static_cast<std::streamsize>(t.bytes.size()));
  }
}

}  // namespace dxesim

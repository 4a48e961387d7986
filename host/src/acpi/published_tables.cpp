/*
 * Walks the ACPI tables of a simulated platform as an operating system would, from the RSDP in the
 * configuration table through XSDT and RSDT to the FADT's FACS and DSDT. A TableWalker does one
 * walk and gathers reached tables and problem texts; a bad table adds a problem and the walk goes
 * on with the rest. FindPublishedTables copies the result out of simulated memory, and
 * PublishedTableProblems keeps just the complaints. The dump and file writers then work from those
 * copies and no longer touch the platform.
 */
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string_view>

#include "dxesim/acpi_dump.h"

#include "acpi/rsdp.h"
#include "dxesim/config_table.h"
#include "dxesim/memory.h"

namespace dxesim {
namespace {

// Byte positions an operating system reads (ACPI: RSDP, description header,
// FADT, FACS).
constexpr std::size_t kRsdpV1Length = 20;
// The revision at byte 15 lies within the 20 bytes of a version 1 RSDP, so it can be read first.
// The length field starts at byte 20, just past them, and needs a second, longer read.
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
// A FACS has no standard 36-byte header, but its signature and length sit in the first eight bytes
// like any other table's, so AddTable can read it with this minimum instead.
constexpr std::size_t kFacsMinLength = 64;
constexpr std::uint32_t kMaxTableLength = 16u << 20;  // anything bigger is garbage

// Bytes of simulated memory the walk has checked: read in place, never past
// their end (a field past the end reads 0).
using Bytes = std::span<const std::uint8_t>;

// Copies with memcpy because table fields need not be aligned: XSDT entries start at offset 36,
// which is not a multiple of 8. The bytes are taken in host order, so this relies on a
// little-endian host.
std::uint32_t Le32(Bytes b, std::size_t at) {
  std::uint32_t v = 0;
  if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
  return v;
}
std::uint64_t Le64(Bytes b, std::size_t at) {
  std::uint64_t v = 0;
  if (at + 8 <= b.size()) std::memcpy(&v, b.data() + at, 8);
  return v;
}

// A table the walk reached; its bytes still lie in simulated memory.
struct Reached {
  // The bytes are a view, so they show simulated memory as it is when they are read. The two flags
  // stay false for a table that no root table lists, such as a DSDT found through the FADT alone.
  std::uint64_t address;
  Bytes bytes;
  char signature[4];
  const char* from;
  bool in_rsdt = false;
  bool in_xsdt = false;
};

// The walk an operating system makes, in its order, reading each table in
// place once its memory is found allocated. Descriptions of what was read are
// made only for a problem.
class TableWalker {
 public:
  explicit TableWalker(Platform& platform) : memory_(platform.memory()) {}

  // The checked bytes [address, address + size), or none (and a problem
  // naming what `describe()` returns) when the operating system could not
  // read them.
  template <typename Describe>
  std::optional<Bytes> Read(std::uint64_t address, std::size_t size, const Describe& describe) {
    // Address 0 is refused here, so a zero entry in an XSDT or RSDT shows up as a problem instead
    // of being skipped.
    if (address == 0 || !memory_.IsMapped(address, size)) {
      problems.push_back(describe() + " at " + AddressText(address) + " is outside memory");
      return std::nullopt;
    }
    // A table left behind in freed (or never allocated) memory is what the
    // operating system would stumble on, not something to read.
    std::string why;
    if (!memory_.Accessible(address, size, &why)) {
      problems.push_back(describe() + " at " + AddressText(address) + " is not in allocated memory: " + why);
      return std::nullopt;
    }
    // A simulated address is used directly as a host pointer, which is why both checks above must
    // pass before the span is made.
    return Bytes(reinterpret_cast<const std::uint8_t*>(address), size);
  }

  // Reaches a table whose length is at offset 4 of its header (once per
  // address).
  Reached* AddTable(std::uint64_t address, const char* from, std::size_t min_length) {
    // The first path to a table wins: a later one gets the same entry, with `from` unchanged and
    // its own minimum length not applied. Failed addresses are not remembered, so a bad address
    // listed twice is reported twice.
    if (auto it = by_address_.find(address); it != by_address_.end()) return &tables[it->second];
    // Eight bytes hold just the signature and the length. The full range can be checked only once
    // the length is known and found plausible.
    const std::optional<Bytes> head = Read(address, 8, [&] { return std::string("table listed by ") + from; });
    if (!head) return nullptr;
    const std::uint32_t length = Le32(*head, kHeaderLengthField);
    const std::string_view signature(reinterpret_cast<const char*>(head->data()), 4);
    if (length < min_length || length > kMaxTableLength) {
      problems.push_back(std::string(signature) + " listed by " + from + " has a bad length " + std::to_string(length));
      return nullptr;
    }
    const std::optional<Bytes> bytes =
        Read(address, length, [&] { return std::string(signature) + " listed by " + from; });
    if (!bytes) return nullptr;
    Reached& table = tables.emplace_back(Reached{address, *bytes, {}, from});
    std::memcpy(table.signature, signature.data(), sizeof(table.signature));
    by_address_[address] = tables.size() - 1;
    // The pointer goes into a vector, so it holds only until the next table is added. Callers
    // finish with it before they call AddTable again.
    return &table;
  }

  // From the RSDP in the configuration table to every table; the RSDP is
  // the first of `tables` when it could be read.
  void Walk(Platform& platform);

  std::vector<Reached> tables;
  std::vector<std::string> problems;

 private:
  static std::string AddressText(std::uint64_t address) {
    char text[32];
    std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(address));
    return text;
  }

  PhysicalMemory& memory_;
  std::map<std::uint64_t, std::size_t> by_address_;
};

void TableWalker::Walk(Platform& platform) {
  ConfigurationTable& config = platform.config();
  void* rsdp20 = config.Find(EFI_ACPI_20_TABLE_GUID);
  void* rsdp10 = config.Find(EFI_ACPI_TABLE_GUID);
  // The ACPI 2.0 entry is preferred. When both entries exist and differ, the walk reports it and
  // still follows the 2.0 one.
  void* rsdp_pointer = rsdp20 != nullptr ? rsdp20 : rsdp10;
  if (rsdp_pointer == nullptr) {
    problems.push_back("no RSDP in the configuration table");
    return;
  }
  if (rsdp10 != nullptr && rsdp20 != nullptr && rsdp10 != rsdp20) {
    problems.push_back("the ACPI 1.0 and 2.0 configuration-table entries name different RSDPs");
  }
  const auto rsdp_address = reinterpret_cast<std::uint64_t>(rsdp_pointer);
  const auto rsdp_text = [] { return std::string("RSDP"); };
  std::optional<Bytes> rsdp = Read(rsdp_address, kRsdpV1Length, rsdp_text);
  if (!rsdp) return;
  // A revision 2 RSDP is read again at its full length. If that read fails, or the length is below
  // 36 or not below 4096, the 20-byte view stays, which leaves no XSDT address and sends the walk
  // through the RSDT alone.
  if ((*rsdp)[kRsdpRevision] >= 2) {
    const std::optional<Bytes> head = Read(rsdp_address, kRsdpV2MinLength, rsdp_text);
    const std::uint32_t length = head ? Le32(*head, kRsdpLength) : 0;
    if (length >= kRsdpV2MinLength && length < 4096) {
      if (std::optional<Bytes> whole = Read(rsdp_address, length, rsdp_text)) rsdp = whole;
    }
  }
  tables.push_back(Reached{rsdp_address, *rsdp, {'R', 'S', 'D', 'P'}, "configuration table"});
  const Bytes rsdp_bytes = *rsdp;

  const std::uint64_t xsdt_address = rsdp_bytes.size() >= kRsdpV2MinLength ? Le64(rsdp_bytes, kRsdpXsdtAddress) : 0;
  const std::uint64_t rsdt_address = Le32(rsdp_bytes, kRsdpRsdtAddress);
  std::vector<std::uint64_t> xsdt_entries, rsdt_entries;
  if (xsdt_address != 0) {
    if (const Reached* xsdt = AddTable(xsdt_address, "RSDP", kHeaderLength)) {
      // Entries fill the table after its header, and a partial one at the end is ignored. A length
      // of 52 gives two XSDT entries, at offsets 36 and 44.
      for (std::size_t at = kHeaderLength; at + 8 <= xsdt->bytes.size(); at += 8) {
        xsdt_entries.push_back(Le64(xsdt->bytes, at));
      }
    }
  }
  if (rsdt_address != 0) {
    if (const Reached* rsdt = AddTable(rsdt_address, "RSDP", kHeaderLength)) {
      for (std::size_t at = kHeaderLength; at + 4 <= rsdt->bytes.size(); at += 4) {
        rsdt_entries.push_back(Le32(rsdt->bytes, at));
      }
    }
  }
  // The sets answer membership, while the vectors keep the order in which the tables are listed.
  // An address in both root tables is visited once, as an XSDT entry, and still gets both flags.
  const std::set<std::uint64_t> in_xsdt(xsdt_entries.begin(), xsdt_entries.end());
  const std::set<std::uint64_t> in_rsdt(rsdt_entries.begin(), rsdt_entries.end());
  std::vector<std::pair<std::uint64_t, const char*>> listed;
  for (std::uint64_t a : xsdt_entries) listed.emplace_back(a, "XSDT");
  for (std::uint64_t a : rsdt_entries) {
    if (!in_xsdt.count(a)) listed.emplace_back(a, "RSDT");
  }
  std::vector<std::uint64_t> fadts;
  for (const auto& [address, from] : listed) {
    Reached* table = AddTable(address, from, kHeaderLength);
    if (table == nullptr) continue;
    table->in_xsdt = in_xsdt.count(address) > 0;
    table->in_rsdt = in_rsdt.count(address) > 0;
    // FADTs are only noted here and followed after the loop, so every listed table comes before
    // the FACS and DSDT they lead to.
    if (std::memcmp(table->signature, "FACP", 4) == 0) fadts.push_back(address);
  }
  // Each FADT leads to a FACS and a DSDT, by its 64-bit fields when set.
  for (std::uint64_t fadt_address : fadts) {
    // The view is copied out of `tables` because the AddTable calls below may move the vector's
    // elements; the bytes it points to do not move.
    Bytes fadt;
    for (const Reached& t : tables) {
      if (t.address == fadt_address) fadt = t.bytes;
    }
    // A field past the table's end reads 0. A 116-byte ACPI 1.0 FADT therefore has no 64-bit field
    // at 132 and falls back to the 32-bit one at 36.
    std::uint64_t facs = Le64(fadt, kFadtXFirmwareCtrl);
    if (facs == 0) facs = Le32(fadt, kFadtFirmwareCtrl);
    std::uint64_t dsdt = Le64(fadt, kFadtXDsdt);
    if (dsdt == 0) dsdt = Le32(fadt, kFadtDsdt);
    if (facs != 0) AddTable(facs, "FADT", kFacsMinLength);
    if (dsdt != 0) AddTable(dsdt, "FADT", kHeaderLength);
  }
}

std::string FileStem(std::string signature) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, and a
  // signature may hold any byte.
  for (char& c : signature) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return signature;
}

}  // namespace

PublishedTables FindPublishedTables(Platform& platform) {
  TableWalker walker(platform);
  walker.Walk(platform);
  PublishedTables result;
  result.problems = std::move(walker.problems);
  result.tables.reserve(walker.tables.size());
  std::map<std::string, int> seen;
  for (const Reached& reached : walker.tables) {
    PublishedTable& t = result.tables.emplace_back();
    t.signature.assign(reached.signature, sizeof(reached.signature));
    t.address = reached.address;
    t.bytes.assign(reached.bytes.begin(), reached.bytes.end());
    t.in_rsdt = reached.in_rsdt;
    t.in_xsdt = reached.in_xsdt;
    t.reached_from = reached.from;
    // Repeated signatures get a number from the second one on: three SSDTs become ssdt.dat,
    // ssdt1.dat and ssdt2.dat.
    const int n = seen[t.signature]++;
    t.file_name = FileStem(t.signature) + (n == 0 ? "" : std::to_string(n)) + ".dat";
  }
  return result;
}

// Makes the same walk but skips copying table contents. The explicit move is needed because a
// member of a local object is not moved on return by itself.
std::vector<std::string> PublishedTableProblems(Platform& platform) {
  TableWalker walker(platform);
  walker.Walk(platform);
  return std::move(walker.problems);
}

std::string AcpiDumpText(const PublishedTables& tables) {
  std::string out;
  char line[128];
  for (const PublishedTable& t : tables.tables) {
    std::string name = t.signature == "RSDP" ? "RSDP" : t.signature;
    std::snprintf(line, sizeof(line), "%s @ 0x%016llX\n", name.c_str(), static_cast<unsigned long long>(t.address));
    out += line;
    // Prints rows of 16 bytes. A 36-byte table ends with a row at 0020 that holds four bytes.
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
          // Three spaces match the width of one printed byte, so the text column lines up on a
          // short last row.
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
    // Binary mode keeps bytes that look like line ends unchanged. An existing file of the same
    // name is replaced, while other files in the directory stay.
    std::ofstream file(dir / t.file_name, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(t.bytes.data()), static_cast<std::streamsize>(t.bytes.size()));
  }
}

}  // namespace dxesim

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <map>
#include <string_view>
#include <utility>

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
constexpr std::size_t kSignatureAndLength = 8;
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

  // Whether [address, address + size) can be read; when it cannot, records
  // a problem naming `what` (the parts of one phrase) and the address.
  bool Readable(std::uint64_t address, std::size_t size, std::initializer_list<std::string_view> what) {
    if (address == 0 || !memory_.IsMapped(address, size)) {
      Problem(what, address, " is outside memory", "");
      return false;
    }
    // A table left behind in freed (or never allocated) memory is what the
    // operating system would stumble on, not something to read.
    std::string why;
    if (!memory_.Accessible(address, size, &why)) {
      Problem(what, address, " is not in allocated memory: ", why);
      return false;
    }
    return true;
  }

  bool Read(std::uint64_t address, std::size_t size, std::vector<std::uint8_t>& out,
            std::initializer_list<std::string_view> what) {
    if (!Readable(address, size, what)) return false;
    out.resize(size);
    std::memcpy(out.data(), reinterpret_cast<const void*>(address), size);
    return true;
  }

  // Reads a table whose length is at offset 4 of its header.
  PublishedTable* AddTable(std::uint64_t address, std::string_view from, std::size_t min_length) {
    if (auto it = by_address_.find(address); it != by_address_.end()) return &result.tables[it->second];
    if (!Readable(address, kSignatureAndLength, {"table listed by ", from})) return nullptr;
    const auto* head = reinterpret_cast<const char*>(address);
    std::uint32_t length = 0;
    std::memcpy(&length, head + kHeaderLengthField, sizeof(length));
    std::string signature(head, kHeaderLengthField);
    if (length < min_length || length > kMaxTableLength) {
      Problem({signature, " listed by ", from, " has a bad length ", std::to_string(length)});
      return nullptr;
    }
    PublishedTable table;
    if (!Read(address, length, table.bytes, {signature, " listed by ", from})) return nullptr;
    table.signature = signature;
    table.address = address;
    table.reached_from = from;
    by_address_[address] = result.tables.size();
    result.tables.push_back(std::move(table));
    return &result.tables.back();
  }

  PublishedTables result;

 private:
  // "<what> at 0x<address><reason><why>", built in one string: a walk over
  // a garbled root table meets thousands of these.
  void Problem(std::initializer_list<std::string_view> what, std::uint64_t address, std::string_view reason,
               std::string_view why) {
    // " at 0x<address>", the address in lower-case hex, written backwards.
    constexpr char kDigits[] = "0123456789abcdef";
    constexpr std::string_view kAt = " at 0x";
    char text[32];
    char* const end = text + sizeof(text);
    char* at = end;
    do {
      *--at = kDigits[address & 0xF];
      address >>= 4;
    } while (address != 0);
    at -= kAt.size();
    std::copy(kAt.begin(), kAt.end(), at);
    Problem(what, {std::string_view(at, static_cast<std::size_t>(end - at)), reason, why});
  }
  void Problem(std::initializer_list<std::string_view> parts, std::initializer_list<std::string_view> more = {}) {
    std::size_t size = 0;
    for (auto list : {parts, more}) {
      for (std::string_view part : list) size += part.size();
    }
    std::string& line = result.problems.emplace_back();
    line.reserve(size);
    for (auto list : {parts, more}) {
      for (std::string_view part : list) line.append(part);
    }
  }

  PhysicalMemory& memory_;
  std::map<std::uint64_t, std::size_t> by_address_;
};

// The addresses a root table lists, in one flat table (open addressing): a
// garbled root table lists thousands, so no sorting and no allocation per
// address.
class AddressSet {
 public:
  explicit AddressSet(std::size_t capacity) : slots_(std::bit_ceil(2 * capacity + 1)) {}

  // Adds `address`; false when it was there already.
  bool Insert(std::uint64_t address) {
    Slot& slot = SlotOf(address);
    if (slot.used) return false;
    slot = {address, true};
    return true;
  }
  bool Contains(std::uint64_t address) { return SlotOf(address).used; }

 private:
  struct Slot {
    std::uint64_t address = 0;
    bool used = false;
  };
  // The slot that holds `address`, or the free one where it would go.
  Slot& SlotOf(std::uint64_t address) {
    constexpr std::uint64_t kFibonacciHash = 0x9E3779B97F4A7C15;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = ((address * kFibonacciHash) >> 32) & mask;; i = (i + 1) & mask) {
      if (!slots_[i].used || slots_[i].address == address) return slots_[i];
    }
  }
  std::vector<Slot> slots_;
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
    return std::move(walker.result);
  }
  if (rsdp10 != nullptr && rsdp20 != nullptr && rsdp10 != rsdp20) {
    walker.result.problems.push_back("the ACPI 1.0 and 2.0 configuration-table entries name different RSDPs");
  }
  auto rsdp_address = reinterpret_cast<std::uint64_t>(rsdp_pointer);
  PublishedTable rsdp;
  if (!walker.Read(rsdp_address, kRsdpV1Length, rsdp.bytes, {"RSDP"})) return std::move(walker.result);
  if (rsdp.bytes[kRsdpRevision] >= 2) {
    std::vector<std::uint8_t> head;
    walker.Read(rsdp_address, kRsdpV2MinLength, head, {"RSDP"});
    std::uint32_t length = Le32(head, kRsdpLength);
    if (length >= kRsdpV2MinLength && length < 4096) walker.Read(rsdp_address, length, rsdp.bytes, {"RSDP"});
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
      xsdt_entries.reserve((xsdt->bytes.size() - kHeaderLength) / 8);
      for (std::size_t at = kHeaderLength; at + 8 <= xsdt->bytes.size(); at += 8) {
        xsdt_entries.push_back(Le64(xsdt->bytes, at));
      }
    }
  }
  if (rsdt_address != 0) {
    if (PublishedTable* rsdt = walker.AddTable(rsdt_address, "RSDP", kHeaderLength)) {
      rsdt_entries.reserve((rsdt->bytes.size() - kHeaderLength) / 4);
      for (std::size_t at = kHeaderLength; at + 4 <= rsdt->bytes.size(); at += 4) {
        rsdt_entries.push_back(Le32(rsdt->bytes, at));
      }
    }
  }
  // Each address is followed once (and, when it cannot be, named once), as
  // the XSDT lists it first, then the RSDT.
  AddressSet in_xsdt(xsdt_entries.size()), in_rsdt(rsdt_entries.size());
  std::vector<std::pair<std::uint64_t, const char*>> listed;
  listed.reserve(xsdt_entries.size() + rsdt_entries.size());
  for (std::uint64_t a : xsdt_entries) {
    if (in_xsdt.Insert(a)) listed.emplace_back(a, "XSDT");
  }
  for (std::uint64_t a : rsdt_entries) {
    if (in_rsdt.Insert(a) && !in_xsdt.Contains(a)) listed.emplace_back(a, "RSDT");
  }
  std::vector<std::uint64_t> fadts;
  walker.result.problems.reserve(walker.result.problems.size() + listed.size());
  for (auto& [address, from] : listed) {
    PublishedTable* table = walker.AddTable(address, from, kHeaderLength);
    if (table == nullptr) continue;
    table->in_xsdt = in_xsdt.Contains(address);
    table->in_rsdt = in_rsdt.Contains(address);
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
  return std::move(walker.result);
}

void WriteTableFiles(const PublishedTables& tables, const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  for (const PublishedTable& t : tables.tables) {
    std::ofstream file(dir / t.file_name, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(t.bytes.data()), static_cast<std::streamsize>(t.bytes.size()));
  }
}

}  // namespace dxesim

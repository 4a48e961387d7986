/*
 * Reads a board directory's board.toml into a Board, filling in defaults and refusing malformed
 * values. LoadBoard parses the document once, works through its tables in turn, then passes the
 * same document to the northbridge, timing and southbridge readers. The directory of compiled
 * tables is settled early because firmware sections and the DSDT are paths below it. Integer and
 * GUID errors throw with the file's name, so a caller gets a complete Board or none. Plain string
 * and boolean keys are more lenient: a value that cannot be read as the wanted type gives the
 * default.
 */
#include <toml++/toml.h>

#include <fstream>
#include <stdexcept>
#include <tuple>

#include "board_keys.h"
#include "board_northbridge.h"
#include "board_southbridge_keys.h"
#include "dxesim/board.h"
#include "dxesim/variables.h"

namespace dxesim {
namespace {

using board_keys::BytePairs;
using board_keys::Guid;
using board_keys::Integer;
using board_keys::Malformed;
using board_keys::UnsignedUpTo;

// Widens each char to one UTF-16 unit, which is right for ASCII names; UTF-8 sequences are not
// decoded.
std::u16string Utf16(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

std::uint32_t VariableAttributes(const toml::array* names, const std::filesystem::path& file) {
  std::uint32_t attributes = 0;
  // No array means all three attributes, while an empty array means none. Otherwise the names are
  // combined: ["NV", "BS"] gives 1 | 2 = 3.
  if (names == nullptr) return EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  for (const toml::node& n : *names) {
    // An entry that is not a string becomes empty text and is refused below like an unknown name.
    std::string a = n.value_or(std::string());
    if (a == "NV") attributes |= EFI_VARIABLE_NON_VOLATILE;
    else if (a == "BS") attributes |= EFI_VARIABLE_BOOTSERVICE_ACCESS;
    else if (a == "RT") attributes |= EFI_VARIABLE_RUNTIME_ACCESS;
    else Malformed(file, "variable attribute '" + a + "' is not NV, BS or RT");
  }
  return attributes;
}

// [first, count-or-last] pairs of a root bridge: a bus range or an address window.
template <typename T, typename View>
std::pair<T, T> Pair(const View& node, std::pair<T, T> fallback, const std::filesystem::path& file, const char* key) {
  // The fallback stands in for the pair as a whole. Once the key exists, both numbers must be
  // there and each must fit T.
  if (!node) return fallback;
  const toml::array* pair = node.as_array();
  if (pair == nullptr || pair->size() != 2) Malformed(file, std::string("'") + key + "' is a pair of integers");
  return {Integer<T>(toml::node_view<const toml::node>{(*pair)[0]}, T{}, file, key),
          Integer<T>(toml::node_view<const toml::node>{(*pair)[1]}, T{}, file, key)};
}

template <typename View>
standins::PciRootBridgeDescription PciRootBridge(const View& v, const std::filesystem::path& file) {
  standins::PciRootBridgeDescription d;
  d.segment = Integer<std::uint32_t>(v["segment"], 0, file, "segment");
  // Without a "buses" key the bridge covers buses 0 to 127. Both ends are inclusive, so [3, 3] is
  // a bridge with a single bus.
  std::tie(d.bus_first, d.bus_last) =
      Pair<std::uint8_t>(v["buses"], std::pair<std::uint8_t, std::uint8_t>{0, 0x7F}, file, "buses");
  if (d.bus_first > d.bus_last) Malformed(file, "a root bridge's buses are [first, last] with first <= last");
  // Windows are [base, length], unlike the buses, which are [first, last]. A missing key gives
  // length 0.
  auto window = [&](const char* key) {
    auto [base, length] = Pair<std::uint64_t>(v[key], std::pair<std::uint64_t, std::uint64_t>{0, 0}, file, key);
    if (length != 0 && base + length < base) Malformed(file, std::string("'") + key + "' runs past 2^64");
    return standins::PciRootBridgeRange{base, length};
  };
  d.io = window("io");
  d.memory = window("memory");
  d.prefetchable_memory = window("prefetchable_memory");
  d.supported_attributes = Integer<std::uint64_t>(v["supported_attributes"], 0, file, "supported_attributes");
  d.attributes = Integer<std::uint64_t>(v["attributes"], 0, file, "attributes");
  return d;
}

// Pairs each key with the field it fills, so a new timing value needs one more row here. The
// field's present value is the fallback, which keeps BoardTiming's own defaults for keys the file
// leaves out.
void LoadTiming(const toml::table& doc, const std::filesystem::path& file, BoardTiming& timing) {
  const struct {
    const char* key;
    std::uint64_t BoardTiming::*field;
  } kKeys[] = {
      {"load_image_us", &BoardTiming::load_image_us},       {"start_image_us", &BoardTiming::start_image_us},
      {"late_drivers_us", &BoardTiming::late_drivers_us},   {"end_of_dxe_us", &BoardTiming::end_of_dxe_us},
      {"ready_to_boot_us", &BoardTiming::ready_to_boot_us}, {"legacy_boot_us", &BoardTiming::legacy_boot_us},
      {"exit_boot_services_us", &BoardTiming::exit_boot_services_us},
  };
  for (const auto& k : kKeys)
    timing.*k.field = Integer<std::uint64_t>(doc["timing"][k.key], timing.*k.field, file, k.key);
}

}  // namespace

// Stream buffer iterators take the raw bytes, whitespace included. An empty file gives an empty
// vector, and only a file that cannot be opened throws.
std::vector<std::uint8_t> ReadTableFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string() + " (is the board built?)");
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Carries over just the RAM settings; the other options keep their defaults. ApplyBoard does not
// set these on the platform.
PlatformOptions PlatformOptionsOf(const Board& board) {
  PlatformOptions options;
  options.ram_top = board.ram_top;
  options.ram_above_4g = board.ram_above_4g;
  return options;
}

Board LoadBoard(const std::filesystem::path& dir, const std::filesystem::path& table_cache) {
  const std::filesystem::path file = dir / "board.toml";
  toml::table doc;
  try {
    // An unreadable file also arrives as a parse_error, so a missing board.toml is reported in the
    // same form as a syntax error.
    doc = toml::parse_file(file.string());
  } catch (const toml::parse_error& e) {
    Malformed(file, std::string(e.description()));
  }
  Board board;
  board.dir = dir;
  // A board without a name takes that of its directory. This is set before the tables directory is
  // worked out, since the name is passed to that call.
  board.name = doc["board"]["name"].value_or(dir.filename().string());
  board.description = doc["board"]["description"].value_or(std::string());
  // A board may use another board's compiled tables ([board] tables = "default").
  board.tables_dir = BoardTablesFor(dir, doc["board"]["tables"].value<std::string>(), board.name, table_cache);
  // The Board's own initial values are the fallbacks for both RAM keys, so those defaults live in
  // the Board type and not here.
  board.ram_top = Integer<std::uint64_t>(doc["board"]["ram_top"], board.ram_top, file, "ram_top");
  board.ram_above_4g = Integer<std::uint64_t>(doc["memory"]["above_4g"], board.ram_above_4g, file, "memory.above_4g");

  if (const toml::array* order = doc["boot"]["order"].as_array()) {
    for (const toml::node& n : *order) board.order.push_back(n.value_or(std::string()));
  }
  board.boot_mode = Integer<std::uint32_t>(doc["boot"]["boot_mode"], 0, file, "boot_mode");
  board.legacy_boot = doc["boot"]["legacy_boot"].value_or(false);

  board.lpc_vendor_id = Integer<std::uint16_t>(doc["pch"]["lpc_vendor_id"], 0x8086, file, "lpc_vendor_id");
  board.lpc_device_id = Integer<std::uint16_t>(doc["pch"]["lpc_device_id"], 0xFFFF, file, "lpc_device_id");
  board.host_bridge_vendor_id = Integer<std::uint16_t>(doc["host_bridge"]["vendor_id"], 0x8086, file, "vendor_id");
  board.host_bridge_device_id = Integer<std::uint16_t>(doc["host_bridge"]["device_id"], 0xFFFF, file, "device_id");

  if (const toml::array* pci = doc["pci"].as_array()) {
    for (const toml::node& n : *pci) {
      const toml::table* t = n.as_table();
      if (t == nullptr) Malformed(file, "[[pci]] entries are tables");
      toml::node_view<const toml::node> v{*t};
      BoardPciFunction f;
      f.bus = Integer<std::uint8_t>(v["bus"], 0, file, "bus");
      f.device = Integer<std::uint8_t>(v["device"], 0, file, "device");
      f.function = Integer<std::uint8_t>(v["function"], 0, file, "function");
      // PCI gives a device number five bits and a function number three. The bus uses all eight
      // bits of its type and needs no further check.
      if (f.device > 31 || f.function > 7) Malformed(file, "PCI device is 0-31 and function 0-7");
      f.vendor_id = Integer<std::uint16_t>(v["vendor_id"], 0xFFFF, file, "vendor_id");
      f.device_id = Integer<std::uint16_t>(v["device_id"], 0xFFFF, file, "device_id");
      // Offsets may reach 4095, the whole of PCI Express extended configuration space.
      f.bytes = BytePairs<std::uint16_t>(v["bytes"].as_array(), 4096, file);
      board.pci.push_back(f);
    }
  }
  if (const toml::array* leaves = doc["cpu"]["cpuid"].as_array()) {
    for (const toml::node& n : *leaves) {
      const toml::array* row = n.as_array();
      // All six columns are required. A row [1, 0, a, b, c, d] becomes leaf 1, subleaf 0 and the
      // registers a to d in the order EAX, EBX, ECX, EDX.
      if (row == nullptr || row->size() != 6) Malformed(file, "cpuid rows are [leaf, subleaf, eax, ebx, ecx, edx]");
      BoardCpuidLeaf leaf;
      std::array<std::uint32_t, 6> values{};
      for (std::size_t i = 0; i < 6; ++i) {
        std::optional<std::uint64_t> value = UnsignedUpTo(row->get(i), 0xFFFFFFFF);
        if (!value) Malformed(file, "cpuid values are 32-bit");
        values[i] = static_cast<std::uint32_t>(*value);
      }
      leaf.leaf = values[0];
      leaf.subleaf = values[1];
      leaf.regs = {values[2], values[3], values[4], values[5]};
      board.cpuid.push_back(leaf);
    }
  }
  board.status_code_installed = doc["status_code"]["installed"].value_or(true);

  if (const toml::array* vars = doc["variable"].as_array()) {
    for (const toml::node& n : *vars) {
      const toml::table* t = n.as_table();
      if (t == nullptr) Malformed(file, "[[variable]] entries are tables");
      toml::node_view<const toml::node> v{*t};
      BoardVariable var;
      var.name = Utf16(v["name"].value_or(std::string()));
      if (var.name.empty()) Malformed(file, "a variable needs a name");
      var.guid = Guid(v["guid"].node(), file);
      var.attributes = VariableAttributes(v["attributes"].as_array(), file);
      std::size_t size = Integer<std::uint32_t>(v["size"], 0, file, "size");
      // No variable can be larger than the store takes: a bigger size is a
      // typing error, not gigabytes to allocate.
      if (size > VariableStore::kMaxVariableSize) {
        Malformed(file, "a variable's 'size' is at most " + std::to_string(VariableStore::kMaxVariableSize) + " bytes");
      }
      // The data is built in two steps: `size` bytes of `fill`, then single bytes on top. With
      // size 4, fill 0xFF and bytes [[1, 0]] the result is FF 00 FF FF. The size must be known
      // first because it is also the limit for the offsets; a variable of size 0 accepts no byte
      // settings.
      var.data.assign(size, Integer<std::uint8_t>(v["fill"], 0, file, "fill"));
      for (auto [offset, value] : BytePairs<std::uint16_t>(v["bytes"].as_array(), size, file)) var.data[offset] = value;
      board.variables.push_back(std::move(var));
    }
  }
  if (const toml::array* files = doc["firmware_file"].as_array()) {
    for (const toml::node& n : *files) {
      const toml::table* t = n.as_table();
      if (t == nullptr) Malformed(file, "[[firmware_file]] entries are tables");
      toml::node_view<const toml::node> v{*t};
      BoardFirmwareFile ff;
      // The GUID is required, but the sections are not: a file without them is kept with an empty
      // list. Section paths are only joined here, so a missing file is not noticed at this point.
      ff.name = Guid(v["guid"].node(), file);
      if (const toml::array* sections = v["sections"].as_array()) {
        for (const toml::node& s : *sections) ff.sections.push_back(board.tables_dir / s.value_or(std::string()));
      }
      board.firmware_files.push_back(std::move(ff));
    }
  }
  // Left unset when the key is absent.
  if (auto dsdt = doc["acpi"]["dsdt"].value<std::string>()) board.dsdt = board.tables_dir / *dsdt;

  board.processor_source = doc["processors"]["source"].value_or(std::string("protocol"));
  // Checked after the default is filled in, so later code meets one of these three words and no
  // other.
  if (board.processor_source != "protocol" && board.processor_source != "hob" && board.processor_source != "both") {
    Malformed(file, "processors.source is protocol, hob or both");
  }
  board.processor_info_revision =
      Integer<std::uint32_t>(doc["processors"]["revision"], 3, file, "processors.revision");
  board.cores_per_package = Integer<std::uint8_t>(doc["processors"]["cores"], 1, file, "processors.cores");
  board.threads_per_core =
      Integer<std::uint8_t>(doc["processors"]["threads_per_core"], 1, file, "processors.threads_per_core");
  board.pcd_installed = doc["pcd"]["installed"].value_or(true);
  if (const toml::array* ids = doc["processors"]["apic_ids"].as_array()) {
    for (const toml::node& n : *ids) {
      // The list stays empty when the board names no IDs; no processor is added in its place.
      std::optional<std::uint64_t> id = UnsignedUpTo(&n, 0xFFFFFFFF);
      if (!id) Malformed(file, "APIC IDs are 32-bit");
      board.processors.push_back({static_cast<std::uint32_t>(*id), true});
    }
  }
  if (const toml::array* apics = doc["io_apic"].as_array()) {
    for (const toml::node& n : *apics) {
      const toml::table* t = n.as_table();
      if (t == nullptr) Malformed(file, "[[io_apic]] entries are tables");
      toml::node_view<const toml::node> v{*t};
      BoardIoApic a;
      a.id = Integer<std::uint8_t>(v["id"], 0, file, "id");
      a.address = Integer<std::uint64_t>(v["address"], 0xFEC00000, file, "address");
      a.inputs = Integer<std::uint32_t>(v["inputs"], 24, file, "inputs");
      a.version = Integer<std::uint8_t>(v["version"], 0x20, file, "version");
      // An I/O APIC reports its highest input number in an 8-bit field, so 256 inputs, numbered 0
      // to 255, is the most it can describe.
      if (a.inputs == 0 || a.inputs > 256) Malformed(file, "an I/O APIC has 1 to 256 inputs");
      board.io_apics.push_back(a);
    }
  }
  // Present only when the board names a period: a negative number or a
  // float is refused like any other integer key.
  if (doc["cpu_arch"]["timer_period_fs"]) {
    // The key exists here, so the fallback of 0 is never used. A 0 written in the file is stored
    // as a value, which differs from leaving the key out.
    board.cpu_timer_period_fs = Integer<std::uint64_t>(doc["cpu_arch"]["timer_period_fs"], 0, file, "timer_period_fs");
  }
  board.cpu_arch_late = doc["cpu_arch"]["late"].value_or(false);
  if (const toml::array* bridges = doc["pci_root_bridge"].as_array()) {
    for (const toml::node& n : *bridges) {
      const toml::table* t = n.as_table();
      if (t == nullptr) Malformed(file, "[[pci_root_bridge]] entries are tables");
      board.pci_root_bridges.push_back(PciRootBridge(toml::node_view<const toml::node>{*t}, file));
    }
  }
  // The fallback is the Board's own initial word, and it goes through the same check as a word
  // from the file.
  board.pci_enumeration = doc["pci_bus"]["enumerate"].value_or(board.pci_enumeration);
  if (board.pci_enumeration != "before_start" && board.pci_enumeration != "after_start" &&
      board.pci_enumeration != "never") {
    Malformed(file, "pci_bus.enumerate is before_start, after_start or never");
  }
  board.csm_installed = doc["csm"]["installed"].value_or(false);
  board.csm_late = doc["csm"]["late"].value_or(false);
  // The [host_bridge] table is read in two places: its IDs above, its capabilities and attribute
  // maps in this call.
  LoadNorthbridgeKeys(doc, file, board);
  LoadTiming(doc, file, board.timing);
  LoadSouthbridgeKeys(doc, file, board.southbridge);
  return board;
}

}  // namespace dxesim

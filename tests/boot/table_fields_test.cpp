// What an operating system reads in the tables the default board publishes,
// field by field, as iasl prints them: both FADTs, the FACS pair they name,
// the MADT, the FPDT, the WSMT and the headers of the root tables, after the
// ready-to-boot fixups. One boot per test process; each table is
// disassembled once with `iasl -d` and every test compares its table's
// fields with the values this firmware promises.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "boot_run.h"
#include "dsl_fields.h"

namespace {

using namespace boot_testing;

// ---------------------------------------------------------------------------
// Expected values.

// Values that depend on where this boot placed things; they are taken from
// the other published tables, the summary and the variables.
enum class Linked {
  kNone,
  kFacs10,         // address of the FACS with Version 0
  kFacs20,         // address of the FACS with Version 2
  kDsdt,           // address of the published DSDT
  kDsdtChecksum,   // checksum byte of the published DSDT
  kS3pt,           // performance block ("FPDT_Volatile") + 0x18
  kFbpt,           // performance block + 0x38
  kFadt10,         // address of the ACPI 1.0 FADT
  kFadt20,         // address of the newest FADT
};

struct Expected {
  enum class Kind { kNumber, kText, kLinked };
  Kind kind;
  std::uint64_t number;
  std::string_view text;
  Linked linked;

  constexpr Expected(std::uint64_t n) : kind(Kind::kNumber), number(n), text(), linked(Linked::kNone) {}
  template <std::size_t N>
  constexpr Expected(const char (&s)[N]) : kind(Kind::kText), number(0), text(s, N - 1), linked(Linked::kNone) {}
  constexpr Expected(Linked l) : kind(Kind::kLinked), number(0), text(), linked(l) {}
};

// One field: its offset, its name as iasl prints it, the value it must have.
// Text compares with the quoted part of iasl's value, or with the whole
// printed value when iasl prints it unquoted.
struct FieldRow {
  std::uint32_t offset;
  std::string_view name;
  Expected value;
};

// A Generic Address Structure field of the FADT and its five parts.
struct GasRow {
  std::uint32_t offset;
  std::string_view name;
  std::uint8_t space_id;
  std::uint8_t bit_width;
  std::uint8_t bit_offset;
  std::uint8_t access_size;
  std::uint64_t address;
};

enum class Table { kFadt10, kFadt20, kFacs10, kFacs20, kMadt, kFpdt, kWsmt, kRsdt, kXsdt };

constexpr std::string_view NameOf(Table t) {
  switch (t) {
    case Table::kFadt10: return "FADT (ACPI 1.0)";
    case Table::kFadt20: return "FADT (newest)";
    case Table::kFacs10: return "FACS (Version 0)";
    case Table::kFacs20: return "FACS (Version 2)";
    case Table::kMadt: return "MADT";
    case Table::kFpdt: return "FPDT";
    case Table::kWsmt: return "WSMT";
    case Table::kRsdt: return "RSDT";
    case Table::kXsdt: return "XSDT";
  }
  return "?";
}

// The description header of every table acpi_manager builds itself.
constexpr std::uint32_t kOemRevision = 0x01072009;
constexpr std::uint32_t kCreatorRevision = 0x00010013;

struct HeaderRow {
  Table table;
  Expected signature;
  std::uint32_t length;
  std::uint8_t revision;
  Expected creator_id;
};

// The root tables list FADT, MADT, FPDT and the k further tables of the
// default board: its two firmware-volume SSDTs, the south bridge's SATA
// table, the north bridge's MCFG, the NHLT its audio driver installs and
// the WSMT.
constexpr std::uint32_t kBoardFurtherTables = 6;

// MADT: 44 bytes, then per processor a local APIC (8) and its NMI (6), one
// I/O APIC (12) and the two interrupt source overrides (10 each).
constexpr std::uint32_t kMadtFixedSize = 44;
constexpr std::uint32_t kLocalApicSize = 8;
constexpr std::uint32_t kLocalApicNmiSize = 6;
constexpr std::uint32_t kIoApicSize = 12;
constexpr std::uint32_t kOverrideSize = 10;

// The default board's processors (boards/default/board.toml: APIC IDs 0 to
// 3); the processor information stand-in reports ACPI processor UID
// index + 1, NMI on LINT1, active high and edge triggered.
struct BoardProcessor {
  std::uint8_t acpi_processor_id;
  std::uint8_t apic_id;
};
constexpr BoardProcessor kBoardProcessors[] = {{1, 0}, {2, 1}, {3, 2}, {4, 3}};
constexpr std::uint16_t kNmiFlags = 0x0005;
constexpr std::uint8_t kNmiLint = 1;

struct InterruptOverride {
  std::uint8_t source;
  std::uint32_t global_system_interrupt;
  std::uint16_t flags;
};
constexpr InterruptOverride kOverrides[] = {{0, 2, 0x0000}, {9, 9, 0x000D}};
constexpr std::uint32_t kOverridesSize = std::size(kOverrides) * kOverrideSize;

constexpr std::uint32_t kMadtLength = kMadtFixedSize +
                                      std::size(kBoardProcessors) * (kLocalApicSize + kLocalApicNmiSize) +
                                      kIoApicSize + kOverridesSize;

constexpr HeaderRow kHeaders[] = {
    {Table::kFadt10, "FACP", 132, 2, "ZEB "},
    {Table::kFadt20, "FACP", 276, 6, "ZEB "},
    {Table::kMadt, "APIC", kMadtLength, 3, "ZEB "},
    {Table::kFpdt, "FPDT", 68, 1, "ZEB "},
    {Table::kWsmt, "WSMT", 40, 1, "ZEB "},
    {Table::kRsdt, "RSDT", 48 + 4 * kBoardFurtherTables, 1, "MSFT"},
    {Table::kXsdt, "XSDT", 60 + 8 * kBoardFurtherTables, 1, "ZEB "},
};

// Fields both FADT forms share, as they read after ready to boot (boot
// architecture flags cleared of LEGACY_DEVICES and 8042).
constexpr FieldRow kFadtCommon[] = {
    {0x28, "DSDT Address", Linked::kDsdt},
    {0x2C, "Model", 0},
    {0x2D, "PM Profile", 2},
    {0x2E, "SCI Interrupt", 9},
    {0x30, "SMI Command Port", 0xB2},
    {0x34, "ACPI Enable Value", 0xA0},
    {0x35, "ACPI Disable Value", 0xA1},
    {0x36, "S4BIOS Command", 0},
    {0x37, "P-State Control", 0},
    {0x38, "PM1A Event Block Address", 0x1800},
    {0x3C, "PM1B Event Block Address", 0},
    {0x40, "PM1A Control Block Address", 0x1804},
    {0x44, "PM1B Control Block Address", 0},
    {0x48, "PM2 Control Block Address", 0x1850},
    {0x4C, "PM Timer Block Address", 0x1808},
    {0x50, "GPE0 Block Address", 0x1880},
    {0x54, "GPE1 Block Address", 0},
    {0x58, "PM1 Event Block Length", 4},
    {0x59, "PM1 Control Block Length", 2},
    {0x5A, "PM2 Control Block Length", 1},
    {0x5B, "PM Timer Block Length", 4},
    {0x5C, "GPE0 Block Length", 0x20},
    {0x5D, "GPE1 Block Length", 0},
    {0x5E, "GPE1 Base Offset", 0x10},
    {0x5F, "_CST Support", 0},
    {0x60, "C2 Latency", 101},
    {0x62, "C3 Latency", 1001},
    {0x64, "CPU Cache Size", 1024},
    {0x66, "Cache Flush Stride", 16},
    {0x68, "Duty Cycle Offset", 0},
    {0x69, "Duty Cycle Width", 0},
    {0x6A, "RTC Day Alarm Index", 0x0D},
    {0x6B, "RTC Month Alarm Index", 0},
    {0x6C, "RTC Century Index", 0x32},
    {0x6D, "Boot Flags (decoded below)", 0x0000},
    {0x6D, "Legacy Devices Supported (V2)", 0},
    {0x6D, "8042 Present on ports 60/64 (V2)", 0},
    {0x6F, "Reserved", 0},
    {0x80, "Value to cause reset", 6},
};

constexpr GasRow kFadtCommonGas[] = {
    {0x74, "Reset Register", 1, 8, 0, 0, 0xCF9},
};

constexpr FieldRow kFadt10Only[] = {
    {0x24, "FACS Address", Linked::kFacs10},
    {0x70, "Flags (decoded below)", 0x0003C6A5},
    {0x70, "Low Power S0 Idle (V5)", 0},
    {0x81, "Reserved", 0},
    {0x83, "Reserved", 0},
};

constexpr FieldRow kFadt20Only[] = {
    {0x24, "FACS Address", Linked::kFacs20},
    {0x70, "Flags (decoded below)", 0x0023C6A5},
    {0x70, "Low Power S0 Idle (V5)", 1},
    {0x81, "ARM Flags (decoded below)", 0},
    {0x83, "FADT Minor Revision", 0},
    {0x84, "FACS Address", 0},  // X_FIRMWARE_CTRL stays 0
    {0x8C, "DSDT Address", Linked::kDsdt},
    {0x10C, "Hypervisor ID", 0},
};

constexpr GasRow kFadt20Gas[] = {
    {0x94, "PM1A Event Block", 1, 32, 0, 2, 0x1800},
    {0xA0, "PM1B Event Block", 1, 0, 0, 2, 0},
    {0xAC, "PM1A Control Block", 1, 16, 0, 2, 0x1804},
    {0xB8, "PM1B Control Block", 1, 0, 0, 2, 0},
    {0xC4, "PM2 Control Block", 1, 8, 0, 1, 0x1850},
    {0xD0, "PM Timer Block", 1, 32, 0, 3, 0x1808},
    {0xDC, "GPE0 Block", 1, 128, 0, 1, 0x1880},
    {0xE8, "GPE1 Block", 1, 0, 0, 1, 0},
    {0xF4, "Sleep Control Register", 0, 0, 0, 0, 0},
    {0x100, "Sleep Status Register", 0, 0, 0, 0, 0},
};

// The FACS pair (no description header): only the Version tells them apart;
// the hardware signature is the final DSDT checksum.
constexpr FieldRow kFacsCommon[] = {
    {0x00, "Signature", "FACS"},
    {0x04, "Length", 64},
    {0x08, "Hardware Signature", Linked::kDsdtChecksum},
    {0x0C, "32 Firmware Waking Vector", 0},
    {0x10, "Global Lock", 0},
    {0x14, "Flags (decoded below)", 0},
    {0x18, "64 Firmware Waking Vector", 0},
    {0x21, "Reserved", 0},
    {0x24, "OspmFlags (decoded below)", 0},
};
constexpr FieldRow kFacs10Only[] = {{0x20, "Version", 0}};
constexpr FieldRow kFacs20Only[] = {{0x20, "Version", 2}};

constexpr FieldRow kMadtFixed[] = {
    {0x24, "Local Apic Address", 0xFEE00000},
    {0x28, "Flags (decoded below)", 1},
    {0x28, "PC-AT Compatibility", 1},
};

// FPDT: the S3 performance table pointer record first, then the basic boot
// performance pointer record, both into the runtime performance block.
constexpr FieldRow kFpdtRows[] = {
    {0x24, "Subtable Type", 1},
    {0x26, "Length", 16},
    {0x27, "Revision", 1},
    {0x28, "Reserved", 0},
    {0x2C, "S3PT Record Address", Linked::kS3pt},
    {0x34, "Subtable Type", 0},
    {0x36, "Length", 16},
    {0x37, "Revision", 1},
    {0x38, "Reserved", 0},
    {0x3C, "FPDT Boot Record Address", Linked::kFbpt},
};

constexpr FieldRow kWsmtRows[] = {
    {0x24, "Protection Flags", 0},
    {0x24, "FIXED_COMM_BUFFERS", 0},
    {0x24, "COMM_BUFFER_NESTED_PTR_PROTECTION", 0},
    {0x24, "SYSTEM_RESOURCE_PROTECTION", 0},
};

// The first entry of each root table is its FADT.
constexpr FieldRow kRsdtRows[] = {{0x24, "ACPI Table Address   0", Linked::kFadt10}};
constexpr FieldRow kXsdtRows[] = {{0x24, "ACPI Table Address   0", Linked::kFadt20}};

// The runtime block that holds S3PT and FBPT.
constexpr std::uint32_t kPerformanceBlockSize = 112;
constexpr std::uint32_t kPageBytes = 4096;
constexpr std::uint64_t kS3ptInBlock = 0x18;
constexpr std::uint64_t kFbptInBlock = 0x38;

constexpr std::uint32_t kFacsAlignment = 64;
constexpr std::uint32_t kFacsSize = 64;
constexpr std::uint64_t kBelow4GiB = 0x100000000ull;

// ---------------------------------------------------------------------------
// Rows built from the tables above.

std::vector<FieldRow> HeaderRows(Table table) {
  for (const HeaderRow& h : kHeaders) {
    if (h.table != table) continue;
    return {
        {0x00, "Signature", h.signature},       {0x04, "Table Length", h.length},
        {0x08, "Revision", h.revision},         {0x0A, "Oem ID", "_KEWO_"},
        {0x10, "Oem Table ID", "Notebook"},     {0x18, "Oem Revision", kOemRevision},
        {0x1C, "Asl Compiler ID", h.creator_id}, {0x20, "Asl Compiler Revision", kCreatorRevision},
    };
  }
  return {};
}

void Append(std::vector<FieldRow>& rows, std::span<const FieldRow> more) {
  rows.insert(rows.end(), more.begin(), more.end());
}

void Append(std::vector<FieldRow>& rows, std::span<const GasRow> gas) {
  for (const GasRow& g : gas) {
    rows.push_back({g.offset, g.name, "[Generic Address Structure]"});
    rows.push_back({g.offset + 0, "Space ID", g.space_id});
    rows.push_back({g.offset + 1, "Bit Width", g.bit_width});
    rows.push_back({g.offset + 2, "Bit Offset", g.bit_offset});
    rows.push_back({g.offset + 3, "Encoded Access Width", g.access_size});
    rows.push_back({g.offset + 4, "Address", g.address});
  }
}

std::vector<FieldRow> MadtRows() {
  std::vector<FieldRow> rows = HeaderRows(Table::kMadt);
  Append(rows, kMadtFixed);
  std::uint32_t at = kMadtFixedSize;
  // Each processor's local APIC directly followed by its own NMI structure.
  for (const BoardProcessor& p : kBoardProcessors) {
    Append(rows, std::vector<FieldRow>{
                     {at + 0, "Subtable Type", 0},
                     {at + 1, "Length", kLocalApicSize},
                     {at + 2, "Processor ID", p.acpi_processor_id},
                     {at + 3, "Local Apic ID", p.apic_id},
                     {at + 4, "Flags (decoded below)", 1},
                     {at + 4, "Processor Enabled", 1},
                 });
    at += kLocalApicSize;
    Append(rows, std::vector<FieldRow>{
                     {at + 0, "Subtable Type", 4},
                     {at + 1, "Length", kLocalApicNmiSize},
                     {at + 2, "Processor ID", p.acpi_processor_id},
                     {at + 3, "Flags (decoded below)", kNmiFlags},
                     {at + 5, "Interrupt Input LINT", kNmiLint},
                 });
    at += kLocalApicNmiSize;
  }
  // The board's one I/O APIC: ID 2 at the start of the probe window, its
  // inputs numbered from 0.
  Append(rows, std::vector<FieldRow>{
                   {at + 0, "Subtable Type", 1},
                   {at + 1, "Length", kIoApicSize},
                   {at + 2, "I/O Apic ID", 2},
                   {at + 3, "Reserved", 0},
                   {at + 4, "Address", 0xFEC00000},
                   {at + 8, "Interrupt", 0},
               });
  at += kIoApicSize;
  for (const InterruptOverride& o : kOverrides) {
    Append(rows, std::vector<FieldRow>{
                     {at + 0, "Subtable Type", 2},
                     {at + 1, "Length", kOverrideSize},
                     {at + 2, "Bus", 0},
                     {at + 3, "Source", o.source},
                     {at + 4, "Interrupt", o.global_system_interrupt},
                     {at + 8, "Flags (decoded below)", o.flags},
                 });
    at += kOverrideSize;
  }
  return rows;
}

// ---------------------------------------------------------------------------
// The boot and the disassemblies.

std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint64_t Hex(const json& value) {
  return value.is_string() ? std::stoull(value.get<std::string>(), nullptr, 16) : 0;
}

// A variable's data (hex bytes in the summary) read as a little-endian number.
std::optional<std::uint64_t> VariableValue(const json& summary, const std::string& name) {
  for (const auto& v : summary["variables"]) {
    if (v["name"] != name) continue;
    std::string data = v["data"].get<std::string>();
    if (data.empty() || data.size() > 16 || data.size() % 2) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < data.size(); i += 2) value |= std::stoull(data.substr(i, 2), nullptr, 16) << (4 * i);
    return value;
  }
  return std::nullopt;
}

struct Disassembly {
  const json* summary = nullptr;  // this table's entry in summary.json
  std::string problem;            // why there is no disassembly
  DslFields fields;
};

class TableFields : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    run_ = new BootRun(RunDxesimBoot("table-fields"));
    tables_ = new std::map<Table, Disassembly>();
    if (run_->exit_status != 0 || !run_->summary.is_object()) return;
    work_ = new fs::path(fs::path(::testing::TempDir()) / ("table-fields-iasl-" + std::to_string(getpid())));
    fs::remove_all(*work_);
    fs::create_directories(*work_);
    for (Table t : {Table::kFadt10, Table::kFadt20, Table::kFacs10, Table::kFacs20, Table::kMadt, Table::kFpdt,
                    Table::kWsmt, Table::kRsdt, Table::kXsdt}) {
      (*tables_)[t] = Disassemble(t, *work_);
    }
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    if (work_) fs::remove_all(*work_, ignored);
    fs::remove_all(run_->out, ignored);
    fs::remove(run_->out.string() + ".log", ignored);
    fs::remove(fs::path(::testing::TempDir()) / ("command-" + std::to_string(getpid()) + ".log"), ignored);
    delete work_;
    delete tables_;
    delete run_;
    work_ = nullptr;
    tables_ = nullptr;
    run_ = nullptr;
  }

  // Which summary entry plays which role; exactly one must.
  static bool Plays(Table t, const json& entry) {
    const std::string signature = entry.value("signature", "");
    switch (t) {
      case Table::kFadt10: return signature == "FACP" && entry.value("in_rsdt", false);
      case Table::kFadt20: return signature == "FACP" && entry.value("in_xsdt", false);
      case Table::kFacs10: return signature == "FACS" && entry.value("revision", -1) == 0;
      case Table::kFacs20: return signature == "FACS" && entry.value("revision", -1) == 2;
      case Table::kMadt: return signature == "APIC";
      case Table::kFpdt: return signature == "FPDT";
      case Table::kWsmt: return signature == "WSMT";
      case Table::kRsdt: return signature == "RSDT";
      case Table::kXsdt: return signature == "XSDT";
    }
    return false;
  }

  static Disassembly Disassemble(Table t, const fs::path& work) {
    Disassembly d;
    for (const auto& entry : run_->summary["acpi_tables"]) {
      if (!Plays(t, entry)) continue;
      if (d.summary) {
        d.problem = "more than one published table is the " + std::string(NameOf(t));
        return d;
      }
      d.summary = &entry;
    }
    if (!d.summary) {
      d.problem = "no published table is the " + std::string(NameOf(t));
      return d;
    }
    fs::path dat = run_->out / (*d.summary)["file"].get<std::string>();
    fs::path copy = work / dat.filename();
    fs::copy_file(dat, copy, fs::copy_options::overwrite_existing);
    std::string output;
    int status = RunCommand("cd '" + work.string() + "' && iasl -d '" + copy.filename().string() + "'", &output);
    std::ifstream dsl(fs::path(copy).replace_extension(".dsl"));
    if (status != 0 || !dsl) {
      d.problem = "iasl -d " + dat.filename().string() + " failed:\n" + output;
      return d;
    }
    d.fields = DslFields::Parse(std::string(std::istreambuf_iterator<char>(dsl), std::istreambuf_iterator<char>()));
    return d;
  }

  static const DslFields* Fields(Table t) {
    auto it = tables_->find(t);
    if (it == tables_->end()) return nullptr;
    if (!it->second.problem.empty()) {
      ADD_FAILURE() << it->second.problem;
      return nullptr;
    }
    return &it->second.fields;
  }

  static std::optional<std::uint64_t> AddressOf(Table t) {
    auto it = tables_->find(t);
    if (it == tables_->end() || !it->second.summary) return std::nullopt;
    return Hex((*it->second.summary)["address"]);
  }

  static std::optional<std::uint64_t> Resolve(Linked linked) {
    const json& summary = run_->summary;
    switch (linked) {
      case Linked::kNone: return std::nullopt;
      case Linked::kFacs10: return AddressOf(Table::kFacs10);
      case Linked::kFacs20: return AddressOf(Table::kFacs20);
      case Linked::kFadt10: return AddressOf(Table::kFadt10);
      case Linked::kFadt20: return AddressOf(Table::kFadt20);
      case Linked::kDsdt:
      case Linked::kDsdtChecksum:
        for (const auto& entry : summary["acpi_tables"]) {
          if (entry.value("signature", "") != "DSDT") continue;
          if (linked == Linked::kDsdt) return Hex(entry["address"]);
          std::vector<std::uint8_t> dsdt = ReadBytes(run_->out / entry["file"].get<std::string>());
          constexpr std::size_t kChecksumOffset = 9;
          if (dsdt.size() <= kChecksumOffset) return std::nullopt;
          return dsdt[kChecksumOffset];
        }
        return std::nullopt;
      case Linked::kS3pt:
      case Linked::kFbpt: {
        std::optional<std::uint64_t> block = VariableValue(summary, "FPDT_Volatile");
        if (!block) return std::nullopt;
        return *block + (linked == Linked::kS3pt ? kS3ptInBlock : kFbptInBlock);
      }
    }
    return std::nullopt;
  }

  static void ExpectRows(Table t, std::span<const FieldRow> rows) {
    const DslFields* dsl = Fields(t);
    if (!dsl) return;
    for (const FieldRow& row : rows) {
      char offset[16];
      std::snprintf(offset, sizeof offset, "%03Xh", row.offset);
      std::string where = std::string(NameOf(t)) + " [" + offset + "] " + std::string(row.name);
      const DslField* field = dsl->Find(row.offset, row.name);
      if (!field) {
        ADD_FAILURE() << where << ": iasl printed no such field";
        continue;
      }
      if (row.value.kind == Expected::Kind::kText) {
        EXPECT_EQ(field->Text().value_or(field->value), row.value.text) << where;
        continue;
      }
      std::optional<std::uint64_t> expected =
          row.value.kind == Expected::Kind::kNumber ? std::optional(row.value.number) : Resolve(row.value.linked);
      if (!expected) {
        ADD_FAILURE() << where << ": the boot left no value to compare with";
        continue;
      }
      EXPECT_EQ(field->Number(), expected) << where << " printed as \"" << field->value << "\"";
    }
  }

  void SetUp() override {
    ASSERT_EQ(run_->exit_status, 0) << run_->output;
    ASSERT_TRUE(run_->summary.is_object()) << "no summary.json";
  }

  static BootRun* run_;
  static std::map<Table, Disassembly>* tables_;
  static fs::path* work_;
};
BootRun* TableFields::run_ = nullptr;
std::map<Table, Disassembly>* TableFields::tables_ = nullptr;
fs::path* TableFields::work_ = nullptr;

// ---------------------------------------------------------------------------

TEST_F(TableFields, BothFadtsCarryTheirFieldsAndNameThePublishedFacsAndDsdt) {
  struct Form {
    Table table;
    std::span<const FieldRow> own;
    std::span<const GasRow> own_gas;
  };
  for (const Form& form : {Form{Table::kFadt10, kFadt10Only, {}}, Form{Table::kFadt20, kFadt20Only, kFadt20Gas}}) {
    std::vector<FieldRow> rows = HeaderRows(form.table);
    Append(rows, kFadtCommon);
    Append(rows, std::span<const GasRow>(kFadtCommonGas));
    Append(rows, form.own);
    Append(rows, form.own_gas);
    ExpectRows(form.table, rows);
  }
}

TEST_F(TableFields, FacsPairLiesTogetherAndCarriesTheDsdtChecksum) {
  for (auto [table, own] : {std::pair{Table::kFacs10, std::span<const FieldRow>(kFacs10Only)},
                            std::pair{Table::kFacs20, std::span<const FieldRow>(kFacs20Only)}}) {
    std::vector<FieldRow> rows(std::begin(kFacsCommon), std::end(kFacsCommon));
    Append(rows, own);
    ExpectRows(table, rows);
  }
  std::optional<std::uint64_t> facs10 = AddressOf(Table::kFacs10), facs20 = AddressOf(Table::kFacs20);
  ASSERT_TRUE(facs10 && facs20);
  EXPECT_EQ(*facs10 % kFacsAlignment, 0u);
  EXPECT_EQ(*facs20, *facs10 + kFacsSize) << "the Version 2 FACS lies directly behind the Version 0 one";
  EXPECT_LT(*facs20, kBelow4GiB);
}

TEST_F(TableFields, MadtListsTheBoardsProcessorsIoApicAndOverrides) {
  ExpectRows(Table::kMadt, MadtRows());
  const DslFields* dsl = Fields(Table::kMadt);
  ASSERT_NE(dsl, nullptr);
  EXPECT_EQ(dsl->All("Subtable Type").size(), 2 * std::size(kBoardProcessors) + 1 + std::size(kOverrides))
      << "structures beyond the processors, the I/O APIC and the overrides";
}

TEST_F(TableFields, FpdtPointsIntoTheRuntimePerformanceBlock) {
  std::vector<FieldRow> rows = HeaderRows(Table::kFpdt);
  Append(rows, kFpdtRows);
  ExpectRows(Table::kFpdt, rows);
  const DslFields* dsl = Fields(Table::kFpdt);
  ASSERT_NE(dsl, nullptr);
  EXPECT_EQ(dsl->All("Subtable Type").size(), 2u);

  // S3PT and FBPT are not ACPI tables and no root table lists them, so
  // `dxesim boot` writes no file of them and their contents are not checked
  // here. What is checked: the block both records point into is the
  // runtime-services allocation of acpi_manager below 4 GiB that both
  // performance variables name: the page that takes the place of the
  // 112-byte pool block, since pool comes from RAM above 4 GiB.
  std::optional<std::uint64_t> block = VariableValue(run_->summary, "FPDT_Volatile");
  ASSERT_TRUE(block) << "no FPDT_Volatile";
  EXPECT_EQ(VariableValue(run_->summary, "FPDT_Variable_NV"), block);
  EXPECT_LT(*block + kPerformanceBlockSize, kBelow4GiB);
  bool held = false;
  for (const auto& allocation : run_->summary["leaks"]) {
    held = held || (Hex(allocation["address"]) == *block && allocation["bytes"] == kPageBytes &&
                    allocation["type"] == "EfiRuntimeServicesData" && allocation["image"] == "acpi_manager");
  }
  EXPECT_TRUE(held) << "no runtime-services page at 0x" << std::hex << *block
                    << "\n"
                    << run_->summary["leaks"];
}

TEST_F(TableFields, WsmtIsInstalledOnceWithNoProtections) {
  std::vector<FieldRow> rows = HeaderRows(Table::kWsmt);
  Append(rows, kWsmtRows);
  ExpectRows(Table::kWsmt, rows);
}

TEST_F(TableFields, RootTablesCarryTheirHeadersAndListTheirFadtFirst) {
  for (auto [table, own] : {std::pair{Table::kRsdt, std::span<const FieldRow>(kRsdtRows)},
                            std::pair{Table::kXsdt, std::span<const FieldRow>(kXsdtRows)}}) {
    std::vector<FieldRow> rows = HeaderRows(table);
    Append(rows, own);
    ExpectRows(table, rows);
  }
}

// The rest of the RSDP (signature, both checksums, OEM ID, revision,
// length, root-table addresses) is checked in acpi_outputs_test.cpp.
TEST_F(TableFields, RsdpReservedBytesAreZeroAndBothGuidsNameIt) {
  constexpr std::size_t kRsdpSize = 36, kReservedOffset = 33;
  std::vector<std::uint8_t> rsdp = ReadBytes(run_->out / "acpi" / "rsdp.dat");
  ASSERT_EQ(rsdp.size(), kRsdpSize);
  for (std::size_t i = kReservedOffset; i < kRsdpSize; ++i) EXPECT_EQ(rsdp[i], 0) << "reserved byte " << i;

  std::uint64_t address = 0;
  for (const auto& entry : run_->summary["acpi_tables"]) {
    if (entry["file"] == "acpi/rsdp.dat") address = Hex(entry["address"]);
  }
  ASSERT_NE(address, 0u);
  std::map<std::string, std::uint64_t> named;
  for (const auto& entry : run_->summary["configuration_table"]) {
    named[entry["guid"].get<std::string>()] = Hex(entry["table"]);
  }
  EXPECT_EQ(named["8868E871-E4F1-11D3-BC22-0080C73C8881"], address) << "EFI_ACPI_20_TABLE_GUID";
  EXPECT_EQ(named["EB9D2D30-2D88-11D3-9A16-0090273FC14D"], address) << "EFI_ACPI_TABLE_GUID";
}

}  // namespace

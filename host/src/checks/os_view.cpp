/*
 * Turns what a boot leaves behind (ACPI and MP tables, variables, configuration table GUIDs) into
 * a view that can be compared, and compares two such views. Capturing cuts the bytes of a table
 * into named fields and marks those that vary with memory placement as set aside. The comparison
 * pairs tables by key, walks their bytes and uses the fields to name a difference or pass over it.
 * OnlyStructuresLeftOut then tells a table that merely lost entries from one that changed, and
 * depends on the field names and order laid down at capture.
 */
#include "dxesim/os_view.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "dxesim/acpi_dump.h"
#include "dxesim/config_table.h"
#include "dxesim/guid_text.h"
#include "dxesim/hex_text.h"
#include "dxesim/memory.h"
#include "dxesim/variables.h"

namespace dxesim {
namespace {

// `offset` counts from the start of the table, also in the rows that follow the common header. A
// difference in a `set_aside` field is not reported, which covers pointers and also the checksums
// that change along with them.
struct FieldRow {
  std::size_t offset;
  std::size_t size;
  const char* name;
  bool set_aside;
};

// Field layouts as the ACPI and MPS specifications publish them. Only the
// fields whose value depends on where memory was found are set aside.
constexpr FieldRow kRsdpFields[] = {
    {0, 8, "Signature", false},         {8, 1, "Checksum", true},      {9, 6, "OEMID", false},
    {15, 1, "Revision", false},         {16, 4, "RsdtAddress", true},  {20, 4, "Length", false},
    {24, 8, "XsdtAddress", true},       {32, 1, "Extended Checksum", true}, {33, 3, "Reserved", false},
};

// The header that ACPI tables other than the RSDP and FACS start with.
constexpr FieldRow kHeaderFields[] = {
    {0, 4, "Signature", false},  {4, 4, "Length", false},        {8, 1, "Revision", false},
    {9, 1, "Checksum", true},    {10, 6, "OEMID", false},        {16, 8, "OEM Table ID", false},
    {24, 4, "OEM Revision", false}, {28, 4, "Creator ID", false}, {32, 4, "Creator Revision", false},
};

// Rows past the end of a shorter, older FADT are dropped by AddRows, so one layout serves tables
// of different revisions. The four pointers to the FACS and DSDT are set aside, as they hold
// addresses.
constexpr FieldRow kFadtFields[] = {
    {36, 4, "FIRMWARE_CTRL", true},     {40, 4, "DSDT", true},               {44, 1, "Reserved (INT_MODEL)", false},
    {45, 1, "Preferred_PM_Profile", false}, {46, 2, "SCI_INT", false},       {48, 4, "SMI_CMD", false},
    {52, 1, "ACPI_ENABLE", false},      {53, 1, "ACPI_DISABLE", false},      {54, 1, "S4BIOS_REQ", false},
    {55, 1, "PSTATE_CNT", false},       {56, 4, "PM1a_EVT_BLK", false},      {60, 4, "PM1b_EVT_BLK", false},
    {64, 4, "PM1a_CNT_BLK", false},     {68, 4, "PM1b_CNT_BLK", false},      {72, 4, "PM2_CNT_BLK", false},
    {76, 4, "PM_TMR_BLK", false},       {80, 4, "GPE0_BLK", false},          {84, 4, "GPE1_BLK", false},
    {88, 1, "PM1_EVT_LEN", false},      {89, 1, "PM1_CNT_LEN", false},       {90, 1, "PM2_CNT_LEN", false},
    {91, 1, "PM_TMR_LEN", false},       {92, 1, "GPE0_BLK_LEN", false},      {93, 1, "GPE1_BLK_LEN", false},
    {94, 1, "GPE1_BASE", false},        {95, 1, "CST_CNT", false},           {96, 2, "P_LVL2_LAT", false},
    {98, 2, "P_LVL3_LAT", false},       {100, 2, "FLUSH_SIZE", false},       {102, 2, "FLUSH_STRIDE", false},
    {104, 1, "DUTY_OFFSET", false},     {105, 1, "DUTY_WIDTH", false},       {106, 1, "DAY_ALRM", false},
    {107, 1, "MON_ALRM", false},        {108, 1, "CENTURY", false},          {109, 2, "IAPC_BOOT_ARCH", false},
    {111, 1, "Reserved", false},        {112, 4, "Flags", false},            {116, 12, "RESET_REG", false},
    {128, 1, "RESET_VALUE", false},     {129, 2, "ARM_BOOT_ARCH", false},    {131, 1, "FADT Minor Version", false},
    {132, 8, "X_FIRMWARE_CTRL", true},  {140, 8, "X_DSDT", true},            {148, 12, "X_PM1a_EVT_BLK", false},
    {160, 12, "X_PM1b_EVT_BLK", false}, {172, 12, "X_PM1a_CNT_BLK", false},  {184, 12, "X_PM1b_CNT_BLK", false},
    {196, 12, "X_PM2_CNT_BLK", false},  {208, 12, "X_PM_TMR_BLK", false},    {220, 12, "X_GPE0_BLK", false},
    {232, 12, "X_GPE1_BLK", false},     {244, 12, "SLEEP_CONTROL_REG", false}, {256, 12, "SLEEP_STATUS_REG", false},
    {268, 8, "Hypervisor Vendor Identity", false},
};

// The FACS has neither the common header nor a checksum, so its layout starts at offset 0 and
// stands alone.
constexpr FieldRow kFacsFields[] = {
    {0, 4, "Signature", false},         {4, 4, "Length", false},       {8, 4, "Hardware Signature", false},
    {12, 4, "Firmware Waking Vector", false}, {16, 4, "Global Lock", false}, {20, 4, "Flags", false},
    {24, 8, "X_Firmware_Waking_Vector", false}, {32, 1, "Version", false}, {33, 3, "Reserved", false},
    {36, 4, "OSPM Flags", false},       {40, 24, "Reserved", false},
};

// The fixed part ends at 44, where the interrupt controller structures begin.
constexpr FieldRow kMadtFields[] = {
    {36, 4, "Local Interrupt Controller Address", false},
    {40, 4, "Flags", false},
};

// MPS 1.4: floating pointer structure and configuration table header.
constexpr FieldRow kMpFloatingPointerFields[] = {
    {0, 4, "Signature", false},  {4, 4, "Physical Address Pointer", true}, {8, 1, "Length", false},
    {9, 1, "Spec Rev", false},   {10, 1, "Checksum", true},                {11, 5, "MP Feature Information", false},
};
constexpr FieldRow kMpHeaderFields[] = {
    {0, 4, "Signature", false},          {4, 2, "Base Table Length", false}, {6, 1, "Spec Rev", false},
    {7, 1, "Checksum", true},            {8, 8, "OEM ID", false},            {16, 12, "Product ID", false},
    {28, 4, "OEM Table Pointer", true},  {32, 2, "OEM Table Size", false},   {34, 2, "Entry Count", false},
    {36, 4, "Address of Local APIC", false}, {40, 2, "Extended Table Length", false},
    {42, 1, "Extended Table Checksum", false}, {43, 1, "Reserved", false},
};

// Bytes in the common header; the body of a table starts here.
constexpr std::size_t kHeaderLength = 36;
// The first 20 bytes of an RSDP have a checksum of their own. The Length field, which the longer
// form adds, begins right after them, so the next constant has the same value.
constexpr std::size_t kRsdpChecksummedV1 = 20;
constexpr std::size_t kRsdpLengthOffset = 20;
constexpr std::size_t kRsdtEntrySize = 4;
constexpr std::size_t kXsdtEntrySize = 8;
constexpr std::size_t kSubtableHeader = 2;  // type, length
// An FPDT record that points elsewhere has 8 bytes of header and reserved space, then an 8-byte
// address.
constexpr std::size_t kFpdtRecordPointerOffset = 8;
constexpr std::size_t kFpdtRecordPointerSize = 8;
constexpr std::size_t kOemTableIdOffset = 16;
constexpr std::size_t kOemTableIdSize = 8;

// One past the last byte of the region searched for the MP floating pointer.
constexpr std::uint64_t kLegacyBiosEnd = 0x100000;
constexpr std::size_t kMpParagraph = 16;
constexpr std::size_t kMpFloatingPointerSize = 16;
// Written for a little-endian read: the first character in memory is the lowest byte.
constexpr std::uint32_t kMpFloatingPointerSignature = '_' | 'M' << 8 | 'P' << 16 | '_' << 24;  // "_MP_"
constexpr std::size_t kMpHeaderSize = 44;
constexpr std::size_t kMpBaseLengthOffset = 4;
constexpr std::size_t kMpEntryCountOffset = 34;
constexpr std::size_t kMpExtendedLengthOffset = 40;
constexpr std::size_t kMpProcessorEntrySize = 20;
constexpr std::size_t kMpOtherEntrySize = 8;
// Upper bound for base and extended part together. Two 16-bit lengths could add up to 131070
// bytes.
constexpr std::size_t kMpMaxTable = 0x10000;
// Indexed by the entry type, 0 to 4.
constexpr const char* kMpEntryNames[] = {"processor", "bus", "I/O APIC", "I/O interrupt assignment",
                                         "local interrupt assignment"};

// The data of these variables is not compared, while their presence, attributes and size still
// are.
const std::vector<SetAsideVariable> kSetAsideVariables = {
    {u"FPDT_Volatile", "the address of the boot performance records"},
    {u"FPDT_Variable_NV", "the address of the boot performance records"},
};

template <std::size_t N>
void AddRows(ViewTable& t, const FieldRow (&rows)[N]) {
  for (const FieldRow& r : rows) {
    // A row is taken only if it fits in the table as a whole. Bytes left without a field are still
    // compared and are then named by their offset.
    if (r.offset + r.size <= t.bytes.size()) t.fields.push_back({r.offset, r.size, r.name, r.set_aside});
  }
}

// Adds modulo 256, so a range with a correct checksum gives 0. `to` is cut to the size of the
// vector, so a length field that is too large cannot lead past the end.
std::uint8_t Sum(const std::vector<std::uint8_t>& b, std::size_t from, std::size_t to) {
  std::uint8_t s = 0;
  const std::uint8_t* bytes = b.data();
  for (std::size_t i = from, end = std::min(to, b.size()); i < end; ++i) s = static_cast<std::uint8_t>(s + bytes[i]);
  return s;
}

// Reads up to four bytes as a little-endian number on a little-endian host; the bytes not copied
// stay zero. A range that does not fit gives 0.
std::uint32_t Le(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t size) {
  std::uint32_t v = 0;
  if (at + size <= b.size()) std::memcpy(&v, b.data() + at, size);
  return v;
}

// Variable-length parts: root-table entries, MADT interrupt controller
// structures, FPDT performance records.
void AddBodyFields(ViewTable& t, const std::string& signature) {
  const std::size_t n = t.bytes.size();
  if (signature == "RSDT" || signature == "XSDT") {
    const std::size_t step = signature == "RSDT" ? kRsdtEntrySize : kXsdtEntrySize;
    if (n > kHeaderLength) t.fields.reserve(t.fields.size() + (n - kHeaderLength) / step);
    // An XSDT of 60 bytes has (60 - 36) / 8 = 3 entries, at 36, 44 and 52. The entries are
    // addresses and so are set aside; a changed count shows up as a length difference.
    for (std::size_t at = kHeaderLength, i = 0; at + step <= n; at += step, ++i) {
      // The reference is used at once, before another append could move the vector's elements.
      ViewField& entry = t.fields.emplace_back(ViewField{at, step, "Entry[", true});
      entry.name += std::to_string(i);
      entry.name += ']';
    }
  } else if (signature == "APIC" || signature == "FPDT") {
    // MADT structures follow the controller address and the flags, at 44; FPDT records follow the
    // header, at 36.
    const std::size_t first = signature == "APIC" ? kHeaderLength + 8 : kHeaderLength;
    // A MADT structure has a one-byte type and then its length; an FPDT record has a two-byte
    // type, which puts the length at 2.
    const std::size_t length_at = signature == "APIC" ? 1 : 2;
    // As far as the table holds the next length byte.
    for (std::size_t at = first, i = 0; at + kSubtableHeader <= n && at + length_at < n; ++i) {
      const std::size_t length = t.bytes[at + length_at];
      const std::uint32_t type = Le(t.bytes, at, signature == "APIC" ? 1 : 2);
      // A length of 0 would keep the loop on the same spot, and one past the end would make a
      // field outside the bytes. The rest of the table then stays without fields.
      if (length < kSubtableHeader || at + length > n) break;
      std::string what = (signature == "APIC" ? "interrupt controller structure " : "performance record ") +
                         std::to_string(i) + " (type " + std::to_string(type) + ")";
      // Splits the record so that just the address is set aside. A record of 16 bytes gives header
      // and address; one of 24 bytes gives an 8-byte tail as well.
      if (signature == "FPDT" && length >= kFpdtRecordPointerOffset + kFpdtRecordPointerSize) {
        t.fields.push_back({at, kFpdtRecordPointerOffset, what + " header", false});
        t.fields.push_back({at + kFpdtRecordPointerOffset, kFpdtRecordPointerSize, what + " address", true});
        if (length > kFpdtRecordPointerOffset + kFpdtRecordPointerSize) {
          t.fields.push_back({at + kFpdtRecordPointerOffset + kFpdtRecordPointerSize,
                              length - kFpdtRecordPointerOffset - kFpdtRecordPointerSize, what + " tail", false});
        }
      } else {
        t.fields.push_back({at, length, what, false});
      }
      at += length;
    }
  } else if ((signature == "DSDT" || signature == "SSDT") && n > kHeaderLength) {
    // The whole body is one field, so differing AML gives one reported difference, however many
    // bytes changed.
    t.fields.push_back({kHeaderLength, n - kHeaderLength, "AML", false});
  }
}

// Takes the bytes out of `p` by moving them; the signature and the flags of `p` are still read
// afterwards.
ViewTable AcpiViewTable(PublishedTable&& p) {
  ViewTable t;
  t.bytes = std::move(p.bytes);
  std::string oem_table_id;
  // RSDP and FACS hold other data at offset 16, so no ID is read from them.
  if (p.signature != "RSDP" && p.signature != "FACS" && t.bytes.size() >= kHeaderLength) {
    for (std::size_t i = 0; i < kOemTableIdSize; ++i) {
      char c = static_cast<char>(t.bytes[kOemTableIdOffset + i]);
      // Unprintable characters become dots, so the name can be put in a report line.
      oem_table_id += (c >= 0x20 && c < 0x7F) ? c : '.';
    }
  }
  std::string where = p.in_rsdt && p.in_xsdt ? "RSDT and XSDT" : p.in_rsdt ? "RSDT" : p.in_xsdt ? "XSDT" : "";
  t.name = p.signature;
  if (!oem_table_id.empty()) t.name += " \"" + oem_table_id + "\"";
  // A table listed in neither root table is named by what it was reached from, as in DSDT "X"
  // (reached from FACP). The place is part of the key too, so a table that drops out of one root
  // table no longer pairs with its counterpart.
  t.name += where.empty() ? " (reached from " + p.reached_from + ")" : " (in " + where + ")";
  t.key = t.name;
  if (p.signature == "RSDP") {
    AddRows(t, kRsdpFields);
    // A 20-byte RSDP has no Length field; Le then gives 0 and the maximum brings it back to 20.
    std::size_t length = std::max<std::size_t>(kRsdpChecksummedV1, Le(t.bytes, kRsdpLengthOffset, 4));
    // The first 20 bytes must sum to zero, and in a longer RSDP the full length must as well.
    t.checksum_valid = Sum(t.bytes, 0, kRsdpChecksummedV1) == 0 &&
                       (t.bytes.size() <= kRsdpChecksummedV1 || Sum(t.bytes, 0, length) == 0);
  } else if (p.signature == "FACS") {
    // Nothing is summed here, so checksum_valid keeps its default.
    AddRows(t, kFacsFields);
  } else {
    AddRows(t, kHeaderFields);
    if (p.signature == "FACP") AddRows(t, kFadtFields);
    if (p.signature == "APIC") AddRows(t, kMadtFields);
    // Comes after the fixed rows, because OnlyStructuresLeftOut stops at the first structure and
    // expects the fixed fields before it.
    AddBodyFields(t, p.signature);
    t.checksum_valid = Sum(t.bytes, 0, t.bytes.size()) == 0;
  }
  return t;
}

// The MP floating pointer as a legacy operating system finds it: "_MP_" on
// a 16-byte boundary of the BIOS region, its 16 bytes summing to zero; then
// the configuration table it points at, base and extended parts.
void AddMpTables(Platform& platform, OsView& view) {
  PhysicalMemory& memory = platform.memory();
  // Asked once for the whole region; only if part of it is unmapped is each 16-byte step checked
  // for itself.
  const bool region_mapped =
      memory.IsMapped(PhysicalMemory::kLegacyBiosBase, kLegacyBiosEnd - PhysicalMemory::kLegacyBiosBase);
  for (std::uint64_t at = PhysicalMemory::kLegacyBiosBase; at + kMpFloatingPointerSize <= kLegacyBiosEnd;
       at += kMpParagraph) {
    if (!region_mapped && !memory.IsMapped(at, kMpFloatingPointerSize)) continue;
    // Platform addresses are used directly as pointers, so the memory has to be known as mapped
    // before it is read.
    const auto* p = reinterpret_cast<const std::uint8_t*>(at);
    std::uint32_t signature = 0;
    std::memcpy(&signature, p, sizeof(signature));
    if (signature != kMpFloatingPointerSignature) continue;
    ViewTable fp;
    fp.bytes.assign(p, p + kMpFloatingPointerSize);
    // A signature without a matching checksum is chance data, and the search goes on behind it.
    if (Sum(fp.bytes, 0, kMpFloatingPointerSize) != 0) continue;
    fp.name = fp.key = "MP floating pointer";
    AddRows(fp, kMpFloatingPointerFields);
    // Read before `fp` is moved into the view on the next line.
    const std::uint64_t table = Le(fp.bytes, 4, 4);
    view.tables.push_back(std::move(fp));
    // Without an address there is no configuration table to follow, and the view holds the
    // floating pointer alone.
    if (table == 0) return;
    // The table's length is inside its header, so the header is checked first and the full length
    // once it has been read.
    if (!memory.IsMapped(table, kMpHeaderSize)) {
      view.problems.push_back("the MP floating pointer names " + HexText(table) + ", outside memory");
      return;
    }
    const auto* h = reinterpret_cast<const std::uint8_t*>(table);
    std::vector<std::uint8_t> header(h, h + kMpHeaderSize);
    const std::size_t base = Le(header, kMpBaseLengthOffset, 2);
    const std::size_t total = base + Le(header, kMpExtendedLengthOffset, 2);
    // The base part includes the 44-byte header, so a smaller value cannot be right. The lower
    // bound also keeps the first entry from starting beyond the base part.
    if (base < kMpHeaderSize || total > kMpMaxTable || !memory.IsMapped(table, total)) {
      view.problems.push_back("the MP configuration table at " + HexText(table) + " has a bad length");
      return;
    }
    ViewTable mp;
    mp.name = mp.key = "MP configuration table";
    mp.bytes.assign(h, h + total);
    // This checksum covers the base part only; the extended part has one of its own in the header.
    mp.checksum_valid = Sum(mp.bytes, 0, base) == 0;
    AddRows(mp, kMpHeaderFields);
    std::size_t entry = kMpHeaderSize;
    const std::size_t count = Le(header, kMpEntryCountOffset, 2);
    // Ends at the entry count or at the end of the base part, whichever comes first. A processor
    // entry and a bus entry lie at 44 and 64, and the next would start at 72.
    for (std::size_t i = 0; i < count && entry < base; ++i) {
      const std::uint8_t type = mp.bytes[entry];
      const std::size_t size = type == 0 ? kMpProcessorEntrySize : kMpOtherEntrySize;
      std::string what = "entry " + std::to_string(i) + " (" +
                         (type < std::size(kMpEntryNames) ? kMpEntryNames[type] : "type " + std::to_string(type)) +
                         ")";
      // The last entry is cut at the end of the base part, so its field does not reach into the
      // extended entries.
      mp.fields.push_back({entry, std::min(size, base - entry), what, false});
      entry += size;
    }
    // Extended entries carry their length in their second byte, unlike base entries, whose size
    // follows from the type. A length below 2 or past the end stops the walk.
    for (std::size_t at = base, i = 0; at + kSubtableHeader <= total; ++i) {
      const std::size_t length = mp.bytes[at + 1];
      if (length < kSubtableHeader || at + length > total) break;
      mp.fields.push_back({at, length, "extended entry " + std::to_string(i) + " (type " +
                                           std::to_string(mp.bytes[at]) + ")", false});
      at += length;
    }
    view.tables.push_back(std::move(mp));
    return;
  }
}

// The end of a field is exclusive, so adjoining fields do not overlap. Null means that no field
// covers the offset.
const ViewField* FieldAt(const ViewTable& t, std::size_t offset) {
  for (const ViewField& f : t.fields) {
    if (f.offset <= offset && offset < f.offset + f.size) return &f;
  }
  return nullptr;
}

// Two digits per byte without the prefix, so bytes 0x01 and 0x20 give "0120". Stops at the end of
// the data if the range is longer.
std::string HexRun(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t size) {
  std::string out;
  for (std::size_t i = at; i < at + size && i < b.size(); ++i) out += HexText(b[i], 2).substr(2);
  return out;
}

// `e` is the expected table and `a` the actual one. A length difference is reported first, and
// then the bytes both have are compared.
void CompareTable(const ViewTable& e, const ViewTable& a, std::vector<ViewDifference>& out) {
  // Keeps a table that differs throughout from flooding the report.
  constexpr std::size_t kMaxFieldsReported = 8;
  if (e.bytes.size() != a.bytes.size()) {
    out.push_back({ViewDifference::kLength, e.name, "",
                   e.name + ": length " + std::to_string(a.bytes.size()) + " instead of " +
                       std::to_string(e.bytes.size())});
  }
  // Names already reported; a field with several differing bytes gets one line.
  std::set<std::string> reported;
  const std::size_t n = std::min(e.bytes.size(), a.bytes.size());
  const std::uint8_t* want = e.bytes.data();
  const std::uint8_t* have = a.bytes.data();
  // Runs of equal bytes are passed over at once, to the next that differs.
  const auto next_difference = [&](std::size_t from) {
    // Gives `n` when the rest is equal, which ends the loop. `from` is at most n, since the loop
    // passes i + 1 with i below n.
    return static_cast<std::size_t>(std::mismatch(want + from, want + n, have + from).first - want);
  };
  for (std::size_t i = next_difference(0); i < n && reported.size() < kMaxFieldsReported;
       i = next_difference(i + 1)) {
    // Looked up in the expected table's layout, so the names stay the same whatever the actual
    // table holds.
    const ViewField* f = FieldAt(e, i);
    if (f != nullptr && f->set_aside) continue;
    std::string what = f != nullptr ? f->name : "byte " + HexText(i);
    if (!reported.insert(what).second) continue;
    // A field of up to 16 bytes is printed whole, starting at its own offset; of a longer one,
    // such as AML, just the differing byte is shown. The offset in the text is that of the first
    // differing byte in either case.
    std::size_t at = f != nullptr && f->size <= 16 ? f->offset : i;
    std::size_t size = f != nullptr && f->size <= 16 ? f->size : 1;
    out.push_back({ViewDifference::kField, e.name, what,
                   e.name + ": field " + what + " at offset " + HexText(i) + " is " + HexRun(a.bytes, at, size) +
                       " instead of " + HexRun(e.bytes, at, size)});
  }
}

}  // namespace

const std::vector<SetAsideVariable>& SetAsideVariables() { return kSetAsideVariables; }

OsView CaptureOsView(Platform& platform) { return CaptureOsView(platform, FindPublishedTables(platform)); }

// Takes `published` by value, because the table bytes are moved out of it into the view.
OsView CaptureOsView(Platform& platform, PublishedTables published) {
  OsView view;
  view.problems = std::move(published.problems);
  // Tables of the same name (two SSDTs of one OEM table ID) pair by content,
  // not by the order the store happened to list them in.
  std::map<std::string, std::vector<ViewTable>> by_key;
  for (PublishedTable& p : published.tables) {
    ViewTable t = AcpiViewTable(std::move(p));
    by_key[t.key].push_back(std::move(t));
  }
  for (auto& [key, group] : by_key) {
    // Shorter tables come first, then the order of the bytes decides, so equal sets of tables are
    // numbered alike in both views.
    std::stable_sort(group.begin(), group.end(), [](const ViewTable& x, const ViewTable& y) {
      return x.bytes.size() != y.bytes.size() ? x.bytes.size() < y.bytes.size() : x.bytes < y.bytes;
    });
    for (std::size_t i = 0; i < group.size(); ++i) {
      // Tables that are alone under their key keep it unnumbered. In a group of two the keys end
      // in " #1" and " #2", and the name follows the key.
      if (group.size() > 1) group[i].key += " #" + std::to_string(i + 1), group[i].name = group[i].key;
      view.tables.push_back(std::move(group[i]));
    }
  }
  // Added before the checksum loop, so the MP tables are checked there along with the ACPI tables.
  AddMpTables(platform, view);
  for (const ViewTable& t : view.tables) {
    if (!t.checksum_valid) view.problems.push_back(t.name + ": the checksum does not sum to zero");
  }
  for (const auto& v : platform.variables().All()) {
    // The name and GUID together identify a variable, as the same name may exist under two GUIDs.
    ViewVariable out{VariableNameToUtf8(v.name) + " " + FormatGuid(v.guid), v.attributes, v.data, false};
    for (const SetAsideVariable& s : kSetAsideVariables) out.set_aside = out.set_aside || v.name == s.name;
    view.variables.push_back(std::move(out));
  }
  for (const auto& entry : platform.config().Entries()) view.configuration_guids.push_back(FormatGuid(entry.guid));
  // Sorted so that the order in which entries were installed does not count as a difference.
  std::sort(view.configuration_guids.begin(), view.configuration_guids.end());
  return view;
}

namespace {

// The structures (MADT) or entries (MP table) of a table, as byte runs.
std::vector<std::vector<std::uint8_t>> Structures(const ViewTable& t) {
  std::vector<std::vector<std::uint8_t>> out;
  for (const ViewField& f : t.fields) {
    // These prefixes have to match the names given in AddBodyFields and AddMpTables. FPDT records
    // are not among them, so a shortened FPDT is not excused.
    if (f.name.rfind("interrupt controller structure ", 0) == 0 || f.name.rfind("entry ", 0) == 0 ||
        f.name.rfind("extended entry ", 0) == 0) {
      out.emplace_back(t.bytes.begin() + static_cast<std::ptrdiff_t>(f.offset),
                       t.bytes.begin() + static_cast<std::ptrdiff_t>(f.offset + f.size));
    }
  }
  return out;
}

}  // namespace

// True if the actual structures can be had from the expected ones by leaving some out, in the same
// order, while the fixed fields are unchanged. With A, B, C expected, A, C passes, but C, A and A,
// D do not.
bool OnlyStructuresLeftOut(const ViewTable& expected, const ViewTable& actual) {
  const auto want = Structures(expected), have = Structures(actual);
  // A table without structures has nothing that could be left out, and one with more than expected
  // gained something.
  if (want.empty() || have.size() > want.size()) return false;
  std::size_t next = 0;
  for (const auto& s : have) {
    while (next < want.size() && want[next] != s) ++next;
    // The expected list ran out before this structure was found, so it is new, altered or out of
    // order.
    if (next == want.size()) return false;
    // Moves past the match, so one expected structure cannot stand for two equal ones.
    ++next;
  }
  // The fixed part: everything before the first structure, apart from what
  // a shorter list changes (Length, counts, checksums).
  for (const ViewField& f : expected.fields) {
    if (f.name == "Length" || f.name == "Base Table Length" || f.name == "Entry Count" || f.set_aside ||
        f.name == "Extended Table Length" || f.name == "Extended Table Checksum") {
      continue;
    }
    if (f.name.rfind("interrupt controller structure ", 0) == 0 || f.name.rfind("entry ", 0) == 0 ||
        f.name.rfind("extended entry ", 0) == 0) {
      // The fixed fields come first in the list, so the first structure ends the comparison of the
      // fixed part.
      break;
    }
    // A field cut off by a shorter actual table counts as changed; the size test also keeps
    // std::equal inside the bytes.
    if (f.offset + f.size > actual.bytes.size() ||
        !std::equal(expected.bytes.begin() + static_cast<std::ptrdiff_t>(f.offset),
                    expected.bytes.begin() + static_cast<std::ptrdiff_t>(f.offset + f.size),
                    actual.bytes.begin() + static_cast<std::ptrdiff_t>(f.offset))) {
      return false;
    }
  }
  return true;
}

// Differences come in a fixed order: expected tables, unexpected tables, variables in the same two
// steps, then the configuration table.
std::vector<ViewDifference> CompareOsViews(const OsView& expected, const OsView& actual) {
  std::vector<ViewDifference> out;
  // Pointers into `actual`, by key. Matched tables are erased, so what remains after the loop was
  // not expected.
  std::map<std::string, const ViewTable*> theirs;
  for (const ViewTable& t : actual.tables) theirs[t.key] = &t;
  for (const ViewTable& t : expected.tables) {
    auto it = theirs.find(t.key);
    if (it == theirs.end()) {
      out.push_back({ViewDifference::kMissing, t.name, "", t.name + ": missing"});
      continue;
    }
    CompareTable(t, *it->second, out);
    theirs.erase(it);
  }
  for (const auto& [key, t] : theirs) out.push_back({ViewDifference::kUnexpected, t->name, "", t->name + ": not expected"});

  // Works as for the tables: matched variables are erased and the rest is unexpected.
  std::map<std::string, const ViewVariable*> variables;
  for (const ViewVariable& v : actual.variables) variables[v.name] = &v;
  for (const ViewVariable& v : expected.variables) {
    auto it = variables.find(v.name);
    if (it == variables.end()) {
      out.push_back({ViewDifference::kMissing, "variable " + v.name, "", "variable " + v.name + ": missing"});
      continue;
    }
    const ViewVariable& a = *it->second;
    if (a.attributes != v.attributes) {
      out.push_back({ViewDifference::kVariable, "variable " + v.name, "attributes",
                     "variable " + v.name + ": attributes " + HexText(a.attributes, 8) + " instead of " +
                         HexText(v.attributes, 8)});
    }
    // Data is compared only at equal sizes, so a variable gets a size or a data difference, not
    // both.
    if (a.data.size() != v.data.size()) {
      out.push_back({ViewDifference::kVariable, "variable " + v.name, "size",
                     "variable " + v.name + ": size " + std::to_string(a.data.size()) + " instead of " +
                         std::to_string(v.data.size())});
    } else if (!v.set_aside && a.data != v.data) {
      // The search needs no bound: the sizes are equal and the data differs, so a differing byte
      // exists.
      std::size_t i = 0;
      while (a.data[i] == v.data[i]) ++i;
      out.push_back({ViewDifference::kVariable, "variable " + v.name, "data",
                     "variable " + v.name + ": byte " + HexText(i) + " is " + HexRun(a.data, i, 1) + " instead of " +
                         HexRun(v.data, i, 1)});
    }
    variables.erase(it);
  }
  for (const auto& [name, v] : variables) {
    out.push_back({ViewDifference::kUnexpected, "variable " + name, "", "variable " + name + ": not expected"});
  }

  // Both lists were sorted at capture, so this compares which GUIDs are present, and the text
  // shows both lists in full.
  if (expected.configuration_guids != actual.configuration_guids) {
    std::string e, a;
    for (const auto& g : expected.configuration_guids) e += " " + g;
    for (const auto& g : actual.configuration_guids) a += " " + g;
    out.push_back({ViewDifference::kConfiguration, "configuration table", "",
                   "configuration table GUIDs:" + a + " instead of:" + e});
  }
  return out;
}

}  // namespace dxesim

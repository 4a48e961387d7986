/*
 * Turns the raw bytes of an MP floating pointer and the configuration table behind it into a text
 * listing and a list of problems. DecodeMpTable makes one Decoder, whose Run goes through the
 * pointer, the table header, the base entries and then the extended entries, adding to one shared
 * listing on the way. Reads of the image go through ByteView, so a cut-off table ends in a
 * reported problem, not a read past the end. Wrong checksums are reported and decoding goes on;
 * damage that hides where the next entry starts ends the walk of that part.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "dxesim/mp_table.h"
#include "mps/mp_table.h"

namespace dxesim {
namespace {

constexpr std::size_t kFloatingPointerSize = sizeof(MP_FLOATING_POINTER);
constexpr std::size_t kHeaderSize = sizeof(MP_CONFIGURATION_TABLE_HEADER);
constexpr std::size_t kExtendedHeaderSize = 2;  // type, length
// Tested in the flags of processor entries and of I/O APIC entries alike.
constexpr std::uint8_t kEnabled = 0x01;
constexpr std::uint8_t kBootProcessor = 0x02;

// Reads of a fixed-size structure or bytes at an offset, refused past the end.
class ByteView {
 public:
  explicit ByteView(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::size_t size() const { return bytes_.size(); }
  // T has to be trivially copyable, as its bytes are copied straight out of the image.
  template <typename T>
  std::optional<T> At(std::size_t offset) const {
    // The offset is compared first because the subtraction is unsigned: with 16 bytes and offset
    // 20, 16 - 20 would wrap to a huge number and pass. With 10 bytes and offset 8, a 4-byte T is
    // refused since 2 < 4.
    if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T)) return std::nullopt;
    T value;
    // Copied rather than cast: entries can start at offsets that do not suit T's alignment.
    std::memcpy(&value, bytes_.data() + offset, sizeof value);
    return value;
  }
  // Clamps instead of failing: Sub(44, 100) of a 60-byte view holds 16 bytes, and an offset past
  // the end gives an empty view. Callers find out about missing bytes by comparing size() with the
  // length they asked for.
  ByteView Sub(std::size_t offset, std::size_t length) const {
    if (offset > bytes_.size()) return ByteView({});
    return ByteView(bytes_.subspan(offset, std::min(length, bytes_.size() - offset)));
  }
  // The sum modulo 256. A structure that contains its own checksum byte sums to 0 when intact, as
  // 0xF0 + 0x10 = 0x100 wraps to 0; an empty view sums to 0 too.
  std::uint8_t Sum() const {
    std::uint8_t sum = 0;
    for (std::uint8_t b : bytes_) sum = std::uint8_t(sum + b);
    return sum;
  }

 private:
  // Not owned: the caller's bytes must outlive the view and each view cut from it.
  std::span<const std::uint8_t> bytes_;
};

// Text beyond 255 characters is cut off. The arguments go to snprintf as they are, so each must
// have the type its conversion expects, and strings are passed as c_str().
std::string Format(const char* format, auto... args) {
  char line[256];
  std::snprintf(line, sizeof line, format, args...);
  return line;
}

// For fixed-width fields that need not end in a zero byte, hence the length. Stops at the first
// zero byte and shows other unprintable bytes as dots: 'P', 'C', 0x01, 'P' gives "PC.P".
std::string Printable(const std::uint8_t* bytes, std::size_t length) {
  std::string out;
  for (std::size_t i = 0; i < length; ++i) {
    if (bytes[i] == 0) break;
    out += (bytes[i] >= 0x20 && bytes[i] < 0x7F) ? char(bytes[i]) : '.';
  }
  return out;
}

// Bits 0-1 of an interrupt entry's flags; the mask keeps the index within the four names. Flags
// 0x000D (binary 1101) give 1, "active-hi", here and 3, "level", in Trigger.
const char* Polarity(std::uint16_t flags) {
  static const char* const kNames[] = {"conforms", "active-hi", "reserved", "active-lo"};
  return kNames[flags & 0x3];
}
const char* Trigger(std::uint16_t flags) {
  static const char* const kNames[] = {"conforms", "edge", "reserved", "level"};
  return kNames[(flags >> 2) & 0x3];
}
// The type is a whole byte from the image, so it is checked against the table of names before it
// is used as an index.
const char* InterruptType(std::uint8_t type) {
  static const char* const kNames[] = {"INT", "NMI", "SMI", "ExtINT"};
  return type < 4 ? kNames[type] : "unknown";
}
const char* AddressType(std::uint8_t type) {
  static const char* const kNames[] = {"I/O address", "memory address", "prefetch address"};
  return type < 3 ? kNames[type] : "unknown address type";
}

// Good for a single Run, which hands the listing away.
class Decoder {
 public:
  Decoder(std::span<const std::uint8_t> image, std::uint64_t address) : image_(image), pointer_address_(address) {}

  MpTableListing Run() {
    Line("MP Floating Pointer Structure:");
    std::optional<MP_FLOATING_POINTER> pointer = image_.At<MP_FLOATING_POINTER>(0);
    if (!pointer) {
      Problem("the floating pointer is shorter than 16 bytes");
    } else {
      DecodePointer(*pointer);
      // A zero pointer means that there is no table to decode. Otherwise the table is taken from
      // the bytes right after the floating pointer in the image; the address is only printed,
      // never followed. Problems found in the pointer itself do not keep the table from being
      // decoded.
      if (pointer->PhysicalAddressPointer != 0)
        DecodeTable(image_.Sub(kFloatingPointerSize, image_.size()), pointer->PhysicalAddressPointer);
    }
    // A member is not moved on return by itself; without the move the whole listing would be
    // copied.
    return std::move(listing_);
  }

 private:
  void Line(const std::string& text) { listing_.text += text + "\n"; }
  // Recorded twice: in the list for callers that check it, and in the text at the place where
  // decoding met it.
  void Problem(const std::string& what) {
    listing_.problems.push_back(what);
    Line("  NOT DECODED: " + what);
  }

  void DecodePointer(const MP_FLOATING_POINTER& p) {
    Line(Format("  physical address:        0x%08llx", static_cast<unsigned long long>(pointer_address_)));
    Line(Format("  signature:               '%s'", Printable(reinterpret_cast<const std::uint8_t*>(&p.Signature), 4).c_str()));
    Line(Format("  length:                  %u bytes", unsigned(p.Length) * 16));
    Line(Format("  version:                 1.%u", unsigned(p.SpecificationRevision)));
    Line(Format("  checksum:                0x%02x", unsigned(p.Checksum)));
    Line(Format("  configuration table:     0x%08x", unsigned(p.PhysicalAddressPointer)));
    Line(Format("  feature bytes:           %02x %02x %02x %02x %02x", p.FeatureBytes[0], p.FeatureBytes[1],
                p.FeatureBytes[2], p.FeatureBytes[3], p.FeatureBytes[4]));
    if (p.Signature != MP_FLOATING_POINTER_SIGNATURE) Problem("the floating pointer's signature is not \"_MP_\"");
    if (p.Length != 1) Problem(Format("the floating pointer's length is %u paragraphs, not 1", unsigned(p.Length)));
    // Summed over the raw image bytes, whatever length the structure claims. Run has already read
    // a whole structure from there, so none are missing.
    if (image_.Sub(0, kFloatingPointerSize).Sum() != 0) Problem("the floating pointer's checksum is wrong");
  }

  void DecodeTable(ByteView table, std::uint32_t address) {
    Line("");
    Line("MP Config Table Header:");
    // The header's fields are printed before they are judged, so that a rejected table still shows
    // what it held.
    std::optional<MP_CONFIGURATION_TABLE_HEADER> h = table.At<MP_CONFIGURATION_TABLE_HEADER>(0);
    if (!h) {
      Problem("the configuration table is shorter than its 44-byte header");
      return;
    }
    Line(Format("  physical address:        0x%08x", unsigned(address)));
    Line(Format("  signature:               '%s'", Printable(reinterpret_cast<const std::uint8_t*>(&h->Signature), 4).c_str()));
    Line(Format("  base table length:       %u", unsigned(h->BaseTableLength)));
    Line(Format("  version:                 1.%u", unsigned(h->SpecificationRevision)));
    Line(Format("  checksum:                0x%02x", unsigned(h->Checksum)));
    Line(Format("  OEM ID:                  '%s'", Printable(h->OemId, sizeof h->OemId).c_str()));
    Line(Format("  Product ID:              '%s'", Printable(h->ProductId, sizeof h->ProductId).c_str()));
    Line(Format("  OEM table pointer:       0x%08x", unsigned(h->OemTablePointer)));
    Line(Format("  OEM table size:          %u", unsigned(h->OemTableSize)));
    Line(Format("  entry count:             %u", unsigned(h->EntryCount)));
    Line(Format("  local APIC address:      0x%08x", unsigned(h->LocalApicAddress)));
    Line(Format("  extended table length:   %u", unsigned(h->ExtendedTableLength)));
    Line(Format("  extended table checksum: 0x%02x", unsigned(h->ExtendedTableChecksum)));
    if (h->Signature != MP_CONFIGURATION_TABLE_SIGNATURE) {
      Problem("the configuration table's signature is not \"PCMP\"; its entries are not decoded");
      return;
    }
    // Base entries start right after the header and the extended table at this length, so a
    // smaller value would place the extended table inside the header.
    if (h->BaseTableLength < kHeaderSize) {
      Problem(Format("the base table length %u is shorter than the header", unsigned(h->BaseTableLength)));
      return;
    }
    // A shortened view shows that the image ends early. The checksum is then not looked at, since
    // a partial sum says nothing, but the entries that are present are still decoded.
    ByteView base = table.Sub(0, h->BaseTableLength);
    if (base.size() < h->BaseTableLength) {
      Problem(Format("only %zu of the base table's %u bytes are present", base.size(), unsigned(h->BaseTableLength)));
    } else if (base.Sum() != 0) {
      Problem("the base table's checksum is wrong");
    }
    DecodeBaseEntries(base, h->EntryCount);

    Line("");
    Line("Extended Table:");
    // The extended table follows the base table directly. Its checksum byte lies in the header,
    // outside the summed bytes, so it is added by hand: a sum of 0x30 needs 0xD0 to wrap to 0.
    // When the base table was cut off, this view is empty.
    ByteView extended = table.Sub(h->BaseTableLength, h->ExtendedTableLength);
    if (extended.size() < h->ExtendedTableLength) {
      Problem(Format("only %zu of the extended table's %u bytes are present", extended.size(),
                     unsigned(h->ExtendedTableLength)));
    } else if (std::uint8_t(extended.Sum() + h->ExtendedTableChecksum) != 0) {
      Problem("the extended table's checksum is wrong");
    }
    DecodeExtendedEntries(extended);
  }

  // The walk is steered by the bytes of the base table; the header's count is only compared at the
  // end.
  void DecodeBaseEntries(ByteView base, unsigned count) {
    std::size_t at = kHeaderSize;
    unsigned decoded = 0;
    // No entry type that gets as far as a heading has this value, so the first entry prints one.
    // Later headings appear when the type changes: processor, bus, processor prints the processor
    // heading twice.
    std::uint8_t section = 0xFF;
    auto heading = [&](std::uint8_t type, const char* title) {
      if (section == type) return;
      section = type;
      Line("");
      Line(title);
    };
    while (at < base.size()) {
      const std::uint8_t type = *base.At<std::uint8_t>(at);
      // Base entries carry no length, so the type decides it: after the 44-byte header, two
      // 20-byte processor entries and an 8-byte bus entry start at 44, 64 and 84. For an unknown
      // type the value chosen here is not used.
      const std::size_t length = type == MP_ENTRY_PROCESSOR ? MP_PROCESSOR_ENTRY_LENGTH : MP_BASE_ENTRY_LENGTH;
      if (type > MP_ENTRY_LOCAL_INTERRUPT) {
        // Without a known length the next entry cannot be found. Returning also skips the count
        // comparison, which would only repeat the trouble; the extended table is still decoded by
        // the caller.
        Problem(Format("base entry %u at offset %zu has unknown type %u; the rest of the base table is not decoded",
                       decoded, at, unsigned(type)));
        return;
      }
      // Must stay ahead of the switch: the reads there dereference their optionals unchecked,
      // counting on a complete entry. The loop condition keeps the subtraction from wrapping.
      if (base.size() - at < length) {
        Problem(Format("base entry %u at offset %zu (type %u) is cut off by the end of the base table", decoded, at,
                       unsigned(type)));
        return;
      }
      ByteView e = base.Sub(at, length);
      switch (type) {
        case MP_ENTRY_PROCESSOR: {
          heading(type, "Processors:  APIC ID  Version  State          Family  Model  Step  Flags");
          const std::uint8_t flags = *e.At<std::uint8_t>(3);
          // Stepping is in bits 0-3, model in bits 4-7 and family in bits 8-11: 0x06F2 prints as
          // family 6, model 15, step 2.
          const std::uint32_t signature = *e.At<std::uint32_t>(4);
          std::string state = (flags & kBootProcessor) ? "BSP, " : "AP, ";
          state += (flags & kEnabled) ? "usable" : "unusable";
          Line(Format("             %7u  0x%02x     %-13s  %6u  %5u  %4u  0x%08x", unsigned(*e.At<std::uint8_t>(1)),
                      unsigned(*e.At<std::uint8_t>(2)), state.c_str(), (signature >> 8) & 0xF,
                      (signature >> 4) & 0xF, signature & 0xF, unsigned(*e.At<std::uint32_t>(8))));
          break;
        }
        case MP_ENTRY_BUS: {
          heading(type, "Bus:         Bus ID  Type");
          auto bus = *e.At<MP_BUS_ENTRY>(0);
          // The six characters have no terminator, so they are copied by length before being
          // printed as a string.
          Line(Format("             %6u  %.6s", unsigned(bus.BusId),
                      std::string(reinterpret_cast<const char*>(bus.BusTypeString), 6).c_str()));
          break;
        }
        case MP_ENTRY_IO_APIC: {
          heading(type, "I/O APICs:   APIC ID  Version  State     Address");
          auto apic = *e.At<MP_IO_APIC_ENTRY>(0);
          Line(Format("             %7u  0x%02x     %-8s  0x%08x", unsigned(apic.IoApicId), unsigned(apic.IoApicVersion),
                      (apic.IoApicFlags & kEnabled) ? "usable" : "unusable", unsigned(apic.IoApicAddress)));
          break;
        }
        // Only the two interrupt types are left here, unknown ones having been turned away above.
        // They share one layout and differ in the heading.
        default: {
          heading(type, type == MP_ENTRY_IO_INTERRUPT
                            ? "I/O Ints:    Type    Polarity   Trigger   Bus ID  IRQ  APIC ID  PIN#"
                            : "Local Ints:  Type    Polarity   Trigger   Bus ID  IRQ  APIC ID  PIN#");
          auto i = *e.At<MP_INTERRUPT_ENTRY>(0);
          Line(Format("             %-6s  %-9s  %-8s  %6u  %3u  %7u  %4u", InterruptType(i.InterruptType),
                      Polarity(i.Flags), Trigger(i.Flags), unsigned(i.SourceBusId), unsigned(i.SourceBusIrq),
                      unsigned(i.DestinationApicId), unsigned(i.DestinationInput)));
          break;
        }
      }
      at += length;
      ++decoded;
    }
    // Reached only when the walk ended without a bad entry, so the number decoded is complete for
    // the bytes present.
    if (decoded != count) Problem(Format("the header counts %u base entries, the base table holds %u", count, decoded));
  }

  // Unlike base entries, these carry their own length, so the walk can step over an unknown type
  // or a wrong size and go on.
  void DecodeExtendedEntries(ByteView extended) {
    std::size_t at = 0;
    while (at < extended.size()) {
      if (extended.size() - at < kExtendedHeaderSize) {
        Problem(Format("the extended entry at offset %zu is cut off before its length byte", at));
        return;
      }
      const std::uint8_t type = *extended.At<std::uint8_t>(at);
      const std::uint8_t length = *extended.At<std::uint8_t>(at + 1);
      // The length counts the type and length bytes themselves. With 0 the walk would never
      // advance, and with 1 it would take this length byte for the next type.
      if (length < kExtendedHeaderSize) {
        Problem(Format("the extended entry at offset %zu (type 0x%02x) has length %u; the rest is not decoded", at,
                       unsigned(type), unsigned(length)));
        return;
      }
      if (extended.size() - at < length) {
        Problem(Format("the extended entry at offset %zu (type 0x%02x, %u bytes) is cut off by the end of the table",
                       at, unsigned(type), unsigned(length)));
        return;
      }
      DecodeExtendedEntry(extended.Sub(at, length), at, type, length);
      at += length;
    }
  }

  void DecodeExtendedEntry(ByteView e, std::size_t at, std::uint8_t type, std::uint8_t length) {
    // Returns nothing, which lets the cases below report and leave in one statement.
    auto wrong_length = [&](std::size_t expected) {
      Problem(Format("the extended entry at offset %zu (type 0x%02x) has length %u, not %zu", at, unsigned(type),
                     unsigned(length), expected));
    };
    switch (type) {
      case MP_EXTENDED_SYSTEM_ADDRESS_SPACE_MAPPING: {
        auto m = e.At<MP_SYSTEM_ADDRESS_SPACE_MAPPING_ENTRY>(0);
        // An entry shorter than the structure yields no value; the length test catches the longer
        // ones. The other known types are checked in the same way.
        if (!m || length != sizeof *m) return wrong_length(sizeof(MP_SYSTEM_ADDRESS_SPACE_MAPPING_ENTRY));
        Line(Format("  System Address Space: bus ID: %u address type: %s base: 0x%llx length: 0x%llx",
                    unsigned(m->BusId), AddressType(m->AddressType), static_cast<unsigned long long>(m->AddressBase),
                    static_cast<unsigned long long>(m->AddressLength)));
        return;
      }
      case MP_EXTENDED_BUS_HIERARCHY_DESCRIPTOR: {
        auto b = e.At<MP_BUS_HIERARCHY_DESCRIPTOR_ENTRY>(0);
        if (!b || length != sizeof *b) return wrong_length(sizeof(MP_BUS_HIERARCHY_DESCRIPTOR_ENTRY));
        Line(Format("  Bus Hierarchy: bus ID: %u bus info: 0x%02x parent bus ID: %u", unsigned(b->BusId),
                    unsigned(b->BusInformation), unsigned(b->ParentBus)));
        return;
      }
      case MP_EXTENDED_COMPATIBILITY_BUS_ADDRESS_SPACE_MODIFIER: {
        auto c = e.At<MP_COMPATIBILITY_BUS_ADDRESS_SPACE_MODIFIER_ENTRY>(0);
        if (!c || length != sizeof *c) return wrong_length(sizeof(MP_COMPATIBILITY_BUS_ADDRESS_SPACE_MODIFIER_ENTRY));
        const char* range = c->PredefinedRangeList == MP_PREDEFINED_RANGE_ISA_IO   ? "ISA I/O"
                            : c->PredefinedRangeList == MP_PREDEFINED_RANGE_VGA_IO ? "VGA I/O"
                                                                                    : "unknown range list";
        Line(Format("  Compatibility Bus Address Space Modifier: bus ID: %u modifier: %s range: %s (%u)",
                    unsigned(c->BusId), c->AddressModifier == MP_ADDRESS_MODIFIER_SUBTRACT ? "subtract" : "add", range,
                    unsigned(c->PredefinedRangeList)));
        return;
      }
      default:
        // Reported without stopping: the caller moves on by the entry's length.
        Problem(Format("the extended entry at offset %zu has unknown type 0x%02x (%u bytes, skipped)", at,
                       unsigned(type), unsigned(length)));
    }
  }

  ByteView image_;
  std::uint64_t pointer_address_;
  MpTableListing listing_;
};

}  // namespace

// Each call has a Decoder of its own, so nothing carries over from one image to the next.
MpTableListing DecodeMpTable(std::span<const std::uint8_t> image, std::uint64_t floating_pointer_address) {
  return Decoder(image, floating_pointer_address).Run();
}

}  // namespace dxesim

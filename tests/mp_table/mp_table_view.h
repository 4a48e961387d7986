// The MP table as a legacy operating system finds it after a boot, split
// into its entries: found by the same scan dxesim's outputs use, parsed here
// on its own (so a fault in the decoder and one in the table do not hide
// each other), and decoded by dxesim's decoder for its problems.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "dxesim/mp_table.h"
#include "mps/mp_table.h"

namespace mp_table_testing {

using Bytes = std::vector<std::uint8_t>;

// Turns the raw MP table into values that tests can compare and print. ReadMpTable finds the
// image, copies out the pointer and header, checks the sums, cuts both tables into raw entries,
// and adds the decoder's problems to the scan's. MpView keeps those raw bytes, and its accessors
// filter them by the type in byte 0 and build small records from them on each call, in table order
// and with duplicates kept. When ReadMpTable returns early, the fields it has not reached keep
// their defaults.
struct Bus {
  std::uint8_t id;
  std::string type;
  bool operator==(const Bus&) const = default;
};
struct IoApic {
  std::uint8_t id;
  std::uint32_t address;
  bool operator==(const IoApic&) const = default;
};
struct Interrupt {
  std::uint16_t flags;
  std::uint8_t bus, irq, apic, input;
  bool operator==(const Interrupt&) const = default;
};
struct Mapping {
  std::uint8_t bus, type;
  std::uint64_t base, length;
  bool operator==(const Mapping&) const = default;
};
struct Hierarchy {
  std::uint8_t bus, information, parent;
  bool operator==(const Hierarchy&) const = default;
};
struct Modifier {
  std::uint8_t bus, modifier;
  std::uint32_t range;
  bool operator==(const Modifier&) const = default;
};

struct MpView {
  bool found = false;
  std::uint64_t pointer_address = 0;
  MP_FLOATING_POINTER pointer{};
  MP_CONFIGURATION_TABLE_HEADER header{};
  // False means either a wrong sum or a table that was missing or cut short before it could be
  // summed, so look at problems to tell these apart.
  bool base_sums = false, extended_sums = false;
  std::vector<Bytes> base;      // every base entry, in order
  std::vector<Bytes> extended;  // every extended entry, in order
  std::vector<std::string> problems;  // the scan's and the decoder's

  // Copies an entry into a structure without needing the bytes to be aligned. An entry shorter
  // than T leaves the remaining fields zero, and bytes beyond T are ignored.
  template <typename T>
  static T As(const Bytes& entry) {
    T value{};
    std::memcpy(&value, entry.data(), std::min(sizeof value, entry.size()));
    return value;
  }
  // Counts base entries only; an extended entry with the same type number does not add to the
  // result.
  std::size_t CountOf(std::uint8_t type) const {
    std::size_t n = 0;
    for (const Bytes& e : base) n += e[0] == type;
    return n;
  }
  // The type is the six bytes after the id, with padding kept, so a PCI bus compares equal to "PCI
  // " and not to "PCI".
  std::vector<Bus> Buses() const {
    std::vector<Bus> out;
    for (const Bytes& e : base)
      if (e[0] == MP_ENTRY_BUS) out.push_back({e[1], std::string(e.begin() + 2, e.begin() + 8)});
    return out;
  }
  std::vector<IoApic> IoApics() const {
    std::vector<IoApic> out;
    for (const Bytes& e : base)
      if (e[0] == MP_ENTRY_IO_APIC) out.push_back({e[1], As<MP_IO_APIC_ENTRY>(e).IoApicAddress});
    return out;
  }
  // Local interrupt entries share this layout, so passing MP_ENTRY_LOCAL_INTERRUPT works too. The
  // interrupt type, such as NMI, is not carried into the result.
  std::vector<Interrupt> Interrupts(std::uint8_t type = MP_ENTRY_IO_INTERRUPT) const {
    std::vector<Interrupt> out;
    for (const Bytes& e : base) {
      if (e[0] != type) continue;
      auto i = As<MP_INTERRUPT_ENTRY>(e);
      out.push_back({std::uint16_t(i.Flags), i.SourceBusId, i.SourceBusIrq, i.DestinationApicId, i.DestinationInput});
    }
    return out;
  }
  // The I/O interrupt entries whose source is this bus.
  std::vector<Interrupt> InterruptsFrom(std::uint8_t bus) const {
    std::vector<Interrupt> out;
    for (const Interrupt& i : Interrupts())
      if (i.bus == bus) out.push_back(i);
    return out;
  }
  std::vector<Mapping> Mappings() const {
    std::vector<Mapping> out;
    for (const Bytes& e : extended) {
      if (e[0] != MP_EXTENDED_SYSTEM_ADDRESS_SPACE_MAPPING) continue;
      auto m = As<MP_SYSTEM_ADDRESS_SPACE_MAPPING_ENTRY>(e);
      out.push_back({m.BusId, m.AddressType, std::uint64_t(m.AddressBase), std::uint64_t(m.AddressLength)});
    }
    return out;
  }
  // Extended entries hold their length in byte 1, so the bus id is at offset 2 here, not at 1 as
  // in a base entry.
  std::vector<Hierarchy> Hierarchies() const {
    std::vector<Hierarchy> out;
    for (const Bytes& e : extended)
      if (e[0] == MP_EXTENDED_BUS_HIERARCHY_DESCRIPTOR) out.push_back({e[2], e[3], e[4]});
    return out;
  }
  std::vector<Modifier> Modifiers() const {
    std::vector<Modifier> out;
    for (const Bytes& e : extended) {
      if (e[0] != MP_EXTENDED_COMPATIBILITY_BUS_ADDRESS_SPACE_MODIFIER) continue;
      auto m = As<MP_COMPATIBILITY_BUS_ADDRESS_SPACE_MODIFIER_ENTRY>(e);
      out.push_back({m.BusId, m.AddressModifier, std::uint32_t(m.PredefinedRangeList)});
    }
    return out;
  }
};

// The int casts here and below make the 8-bit fields print as numbers; a stream would otherwise
// write them as characters.
inline std::ostream& operator<<(std::ostream& os, const Bus& b) { return os << "{" << int(b.id) << " '" << b.type << "'}"; }
inline std::ostream& operator<<(std::ostream& os, const IoApic& a) { return os << "{" << int(a.id) << " " << a.address << "}"; }
inline std::ostream& operator<<(std::ostream& os, const Interrupt& i) {
  return os << "{flags " << i.flags << " bus " << int(i.bus) << " irq " << int(i.irq) << " -> " << int(i.apic) << "/"
            << int(i.input) << "}";
}
inline std::ostream& operator<<(std::ostream& os, const Mapping& m) {
  return os << "{bus " << int(m.bus) << " type " << int(m.type) << " " << std::hex << m.base << "+" << m.length << "}";
}
inline std::ostream& operator<<(std::ostream& os, const Hierarchy& h) {
  return os << "{" << int(h.bus) << " info " << int(h.information) << " parent " << int(h.parent) << "}";
}
inline std::ostream& operator<<(std::ostream& os, const Modifier& m) {
  return os << "{" << int(m.bus) << " modifier " << int(m.modifier) << " range " << m.range << "}";
}

// Adds modulo 256: 0xFF and 0x02 give 0x01. A range that includes its own checksum byte is valid
// when the result is 0, and a length of 0 also gives 0.
inline std::uint8_t Sum(const std::uint8_t* bytes, std::size_t length) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < length; ++i) sum = std::uint8_t(sum + bytes[i]);
  return sum;
}

// The table in the platform's legacy region, split into entries.
inline MpView ReadMpTable(dxesim::Platform& platform) {
  MpView view;
  dxesim::FoundMpTable found = dxesim::FindMpTable(platform);
  // Taken before the found check, so that the scan's problems reach the caller even when there is
  // no table.
  view.problems = found.problems;
  if (!found.found) return view;
  view.found = true;
  view.pointer_address = found.floating_pointer_address;
  std::memcpy(&view.pointer, found.image.data(), sizeof view.pointer);
  // The image starts with the floating pointer; from here on offsets count from the configuration
  // table's header.
  const Bytes table(found.image.begin() + sizeof(MP_FLOATING_POINTER), found.image.end());
  if (table.size() < sizeof view.header) {
    view.problems.push_back("no configuration table");
    return view;
  }
  std::memcpy(&view.header, table.data(), sizeof view.header);
  const std::size_t base_length = view.header.BaseTableLength, extended_length = view.header.ExtendedTableLength;
  // Both lengths come from the table itself, so they are checked against the bytes at hand before
  // the sums and walks below rely on them.
  if (table.size() < base_length + extended_length) {
    view.problems.push_back("configuration table cut short");
    return view;
  }
  view.base_sums = Sum(table.data(), base_length) == 0;
  // The extended checksum is stored in the header, outside the bytes it covers, so it is added
  // separately. Bytes summing to 0xF0 with a checksum of 0x10 make 0x100, which passes only after
  // the cast back to 8 bits.
  view.extended_sums =
      std::uint8_t(Sum(table.data() + base_length, extended_length) + view.header.ExtendedTableChecksum) == 0;
  // The walk follows the base length and ignores the header's entry count. With a length of 60 it
  // takes entries at 44 and 52 and stops at 60. Types other than the processor's, unknown ones
  // included, advance by the common length, and an entry crossing the end is dropped.
  for (std::size_t at = sizeof view.header; at < base_length;) {
    const std::size_t length = table[at] == MP_ENTRY_PROCESSOR ? MP_PROCESSOR_ENTRY_LENGTH : MP_BASE_ENTRY_LENGTH;
    if (at + length > base_length) break;
    view.base.emplace_back(table.begin() + std::ptrdiff_t(at), table.begin() + std::ptrdiff_t(at + length));
    at += length;
  }
  // Two bytes must remain before the length in the second can be read.
  for (std::size_t at = base_length; at + 2 <= base_length + extended_length;) {
    const std::size_t length = table[at + 1];
    // A length of 0 would keep the walk at the same place forever, and anything below 2 cannot
    // even hold the type and length bytes.
    if (length < 2 || at + length > base_length + extended_length) break;
    view.extended.emplace_back(table.begin() + std::ptrdiff_t(at), table.begin() + std::ptrdiff_t(at + length));
    at += length;
  }
  // The decoder gets the whole image, floating pointer included, not the table split above.
  dxesim::MpTableListing listing = dxesim::DecodeMpTable(found.image, found.floating_pointer_address);
  view.problems.insert(view.problems.end(), listing.problems.begin(), listing.problems.end());
  return view;
}

}  // namespace mp_table_testing

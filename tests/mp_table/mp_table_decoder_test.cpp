// The MP table decoder on damaged images: each fault is reported, the rest
// is decoded as far as it can be, and nothing is read past the image.
#include <gtest/gtest.h>

#include <functional>

#include "mp_table_view.h"

namespace mp_table_testing {
namespace {

// Builds one well-formed 96-byte image, damages a fresh copy of it for each case, and searches the
// decoder's problem texts for the expected words. SmallImage supplies the bytes to both tests, and
// Problems passes a damaged image on to the decoder. The offsets in the cases follow from the
// layout: floating pointer at 0, header at 16, base entries at 60 and 68, extended entry at 76.
constexpr std::size_t kPointer = sizeof(MP_FLOATING_POINTER);
constexpr std::size_t kHeader = sizeof(MP_CONFIGURATION_TABLE_HEADER);

// Floating pointer, header, one bus entry, one local interrupt entry, and
// one address-space mapping; both checksums and the floating pointer's set.
Bytes SmallImage() {
  // 0xF0010 is the table's address: the tests decode the image as if it lay at 0xF0000, and the
  // table follows the 16-byte pointer.
  MP_FLOATING_POINTER p{MP_FLOATING_POINTER_SIGNATURE, 0xF0010, 1, 4, 0, {}};
  MP_CONFIGURATION_TABLE_HEADER h{};
  h.Signature = MP_CONFIGURATION_TABLE_SIGNATURE;
  // The base length includes the header, 44 + 16 = 60, while the extended length covers only its
  // own 20 bytes.
  h.BaseTableLength = kHeader + 16;
  h.SpecificationRevision = 4;
  h.EntryCount = 2;
  h.ExtendedTableLength = 20;
  const MP_BUS_ENTRY bus{MP_ENTRY_BUS, 0, {'P', 'C', 'I', ' ', ' ', ' '}};
  const MP_INTERRUPT_ENTRY nmi{MP_ENTRY_LOCAL_INTERRUPT, MP_INTERRUPT_TYPE_NMI, 0, 0, 0, 0xFF, 1};
  const MP_SYSTEM_ADDRESS_SPACE_MAPPING_ENTRY map{MP_EXTENDED_SYSTEM_ADDRESS_SPACE_MAPPING, 20, 0, 0, 0, 0x1000};
  Bytes image(kPointer + kHeader + 16 + 20);
  std::memcpy(image.data() + kPointer + kHeader, &bus, 8);
  std::memcpy(image.data() + kPointer + kHeader + 8, &nmi, 8);
  std::memcpy(image.data() + kPointer + kHeader + 16, &map, 20);
  // This checksum comes first because it lies in the header, which the base sum covers; setting it
  // later would break that sum. A sum of 0 gives 0x100, which the cast turns into 0.
  h.ExtendedTableChecksum = std::uint8_t(0x100 - Sum(image.data() + kPointer + kHeader + 16, 20));
  std::memcpy(image.data() + kPointer, &h, kHeader);
  image[kPointer + 7] = std::uint8_t(0x100 - Sum(image.data() + kPointer, kHeader + 16));
  std::memcpy(image.data(), &p, kPointer);
  image[10] = std::uint8_t(0x100 - Sum(image.data(), kPointer));
  return image;
}

// Shrinking a vector keeps its capacity, so an image cut to 9 bytes can still own all 96, and an
// overread would land in owned memory.
std::vector<std::string> Problems(const Bytes& image) {
  // An exact-size copy: a read past it is an AddressSanitizer finding.
  auto copy = std::make_unique<std::uint8_t[]>(image.size());
  std::memcpy(copy.get(), image.data(), image.size());
  return dxesim::DecodeMpTable({copy.get(), image.size()}, 0xF0000).problems;
}

TEST(MpTableDecoder, ACleanImageDecodesWithoutProblems) {
  dxesim::MpTableListing listing = dxesim::DecodeMpTable(SmallImage(), 0xF0000);
  EXPECT_TRUE(listing.problems.empty()) << ::testing::PrintToString(listing.problems);
  EXPECT_NE(listing.text.find("PCI   "), std::string::npos);
  EXPECT_NE(listing.text.find("NMI"), std::string::npos);
  EXPECT_NE(listing.text.find("base: 0x0 length: 0x1000"), std::string::npos);
}

TEST(MpTableDecoder, EachDamageIsReportedNotGuessed) {
  // Header fields are changed through their low byte: table + 4 is the base length, + 34 the entry
  // count, + 40 the extended length. A base length of 56 ends inside the second entry, which spans
  // 52 to 60 in the table.
  const std::size_t table = kPointer;
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    const char* reported;
  } cases[] = {
      {"floating pointer checksum", [](Bytes& b) { b[11] ^= 1; }, "floating pointer's checksum"},
      {"image ends inside the floating pointer", [](Bytes& b) { b.resize(9); }, "shorter than 16 bytes"},
      {"image ends inside the header", [](Bytes& b) { b.resize(kPointer + 30); }, "44-byte header"},
      {"table signature", [&](Bytes& b) { b[table] = 'X'; }, "not \"PCMP\""},
      {"base checksum", [&](Bytes& b) { b[table + kHeader + 1] ^= 1; }, "base table's checksum"},
      {"entry count", [&](Bytes& b) { b[table + 34] = 3; }, "counts 3 base entries"},
      {"unknown base entry type", [&](Bytes& b) { b[table + kHeader + 8] = 9; }, "unknown type 9"},
      {"base length past the image", [&](Bytes& b) { b[table + 4] = 200; }, "of the base table's 200 bytes"},
      {"base length cuts an entry", [&](Bytes& b) { b[table + 4] = kHeader + 12; }, "cut off by the end of the base"},
      {"extended checksum", [&](Bytes& b) { b[table + kHeader + 16 + 19] ^= 1; }, "extended table's checksum"},
      {"extended entry of length 0", [&](Bytes& b) { b[table + kHeader + 16 + 1] = 0; }, "has length 0"},
      {"extended entry past the table", [&](Bytes& b) { b[table + kHeader + 16 + 1] = 40; }, "cut off by the end"},
      {"extended length past the image", [&](Bytes& b) { b[table + 40] = 60; }, "of the extended table's 60"},
      {"unknown extended type", [&](Bytes& b) { b[table + kHeader + 16] = 0x90; }, "unknown type 0x90"},
  };
  for (const Case& c : cases) {
    Bytes image = SmallImage();
    c.damage(image);
    std::vector<std::string> problems = Problems(image);
    bool named = false;
    // One damage can break several rules, as a changed entry type also upsets the base sum, so the
    // expected text may stand in any of the reports.
    for (const std::string& p : problems) named = named || p.find(c.reported) != std::string::npos;
    EXPECT_TRUE(named) << c.what << ": " << ::testing::PrintToString(problems);
  }
}

}  // namespace
}  // namespace mp_table_testing

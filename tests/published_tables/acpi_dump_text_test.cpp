// acpidump.txt as acpixtract reads it: a title line per table, 16 bytes a
// line with their printable text, the offset widening past 64 KiB.
#include <gtest/gtest.h>

#include "dxesim/acpi_dump.h"

namespace dxesim {
namespace {

PublishedTable Table(const std::string& signature, std::uint64_t address, std::vector<std::uint8_t> bytes) {
  PublishedTable t;
  t.signature = signature;
  t.address = address;
  t.bytes = std::move(bytes);
  return t;
}

TEST(AcpiDumpTextTest, SixteenBytesALineWithTheirTextThenABlankLine) {
  PublishedTables tables;
  std::vector<std::uint8_t> bytes = {'S', 'S', 'D', 'T', 0x15, 0, 0, 0, 0x02, 0x7F, 0x20, 0x7E, 0xFF, 0, 0, 0, 'A', 'B'};
  bytes.resize(21, 0x1F);
  tables.tables.push_back(Table("SSDT", 0xDFFD2010, bytes));
  tables.tables.push_back(Table("FACS", 0x1000, std::vector<std::uint8_t>(16, 'x')));
  EXPECT_EQ(AcpiDumpText(tables),
            "SSDT @ 0x00000000DFFD2010\n"
            "    0000: 53 53 44 54 15 00 00 00 02 7F 20 7E FF 00 00 00  SSDT...... ~....\n"
            "    0010: 41 42 1F 1F 1F                                   AB...\n"
            "\n"
            "FACS @ 0x0000000000001000\n"
            "    0000: 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78  xxxxxxxxxxxxxxxx\n"
            "\n");
  std::string appended = "kept ";
  AppendAcpiDumpText(tables, appended);
  EXPECT_EQ(appended, "kept " + AcpiDumpText(tables));
}

TEST(AcpiDumpTextTest, OffsetsPast64KiBTakeMoreDigitsAndTheTitleEndsAtANulInTheSignature) {
  PublishedTables tables;
  tables.tables.push_back(Table(std::string("DS\0T", 4), 0x123456789A, std::vector<std::uint8_t>(0x10001, 0)));
  const std::string text = AcpiDumpText(tables);
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), "DS @ 0x000000123456789A\n");
  // One byte on the last line: 15 empty columns of three, then the text.
  const std::string tail = "    FFF0: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  ................\n"
                           "    10000: 00" + std::string(15 * 3 + 2, ' ') + ".\n\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

}  // namespace
}  // namespace dxesim

// The operating system's view of malformed tables: variable-length parts
// are named only as far as the table holds them.
#include <gtest/gtest.h>

#include <cstring>

#include "dxesim/os_view.h"
#include "platform_fixture.h"

namespace dxesim {
namespace {

class OsViewTest : public testing::PlatformTest {};

// A table of `length` bytes, exactly: a read past it is a sanitizer report.
PublishedTable Table(const char* signature, std::size_t length) {
  PublishedTable t;
  t.signature = signature;
  t.bytes.assign(length, 0);
  std::memcpy(t.bytes.data(), signature, 4);
  const auto field = static_cast<std::uint32_t>(length);
  std::memcpy(t.bytes.data() + 4, &field, sizeof(field));
  t.reached_from = "XSDT";
  t.in_xsdt = true;
  return t;
}

TEST_F(OsViewTest, ARecordHeaderCutShortByTheTableEndIsNotRead) {
  // FPDT records carry their length in byte 2, MADT structures in byte 1;
  // each table ends one byte before that.
  for (const auto& [signature, length] : {std::pair{"FPDT", 36 + 2}, std::pair{"APIC", 44 + 1}}) {
    PublishedTables published;
    published.tables.push_back(Table(signature, length));
    const OsView view = CaptureOsView(platform(), std::move(published));
    ASSERT_EQ(view.tables.size(), 1u) << signature;
    for (const ViewField& f : view.tables[0].fields) {
      EXPECT_LE(f.offset + f.size, static_cast<std::size_t>(length)) << signature << " " << f.name;
      EXPECT_EQ(f.name.find("record"), std::string::npos) << signature << " " << f.name;
      EXPECT_EQ(f.name.find("structure"), std::string::npos) << signature << " " << f.name;
    }
  }
}

}  // namespace
}  // namespace dxesim

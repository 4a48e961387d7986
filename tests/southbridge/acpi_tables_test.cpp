// The south bridge's ACPI work once the ACPI table protocol exists: the SATA
// table chosen from the firmware file by the controller's mode, and the
// root-port _ADR functions patched into the stored DSDT. The real
// acpi_manager and southbridge_init images, a board DSDT, a firmware volume
// and the function-assignment registers in the sideband space.
#include <cstring>

#include "acpi_manager_fixture.h"
#include "dxesim/chipset.h"
#include "dxesim/hardware.h"
#include "dxesim/images.h"
#include "dxesim/memory.h"
#include "dxesim/standins/board_acpi_data.h"
#include "dxesim/standins/firmware_volume.h"

namespace southbridge_testing {
namespace {

using acpi_manager_testing::Bytes;
using acpi_manager_testing::StoredTable;

constexpr EFI_GUID kSataTableFile = MakeGuid("22046D50-F390-498C-92E5-5BA4F8E7F8B6");
constexpr std::uint64_t kRootPortControllers[] = {0xFDE00000, 0xFDE10000, 0xFDE20000,
                                                  0xFDE30000, 0xFDE40000, 0xFDC90000};

// A table: header with this signature and OEM table ID, then the body.
Bytes Table(const char (&signature)[5], const std::string& oem_table_id, const Bytes& body) {
  Bytes t(36, 0);
  std::memcpy(t.data(), signature, 4);
  const std::uint32_t length = std::uint32_t(t.size() + body.size());
  std::memcpy(t.data() + 4, &length, 4);
  t[8] = 2;
  std::memcpy(t.data() + 10, "_KEWO_", 6);
  std::memcpy(t.data() + 16, oem_table_id.data(), std::min<std::size_t>(8, oem_table_id.size()));
  t.insert(t.end(), body.begin(), body.end());
  std::uint8_t sum = 0;
  for (std::uint8_t b : t) sum = std::uint8_t(sum + b);
  t[9] = std::uint8_t(0x100 - sum);
  return t;
}

// Device (name) { Name (_ADR, adr) }
Bytes RootPortDevice(const std::string& name, std::uint32_t adr) {
  Bytes d = {0x5B, 0x82, 15};
  d.insert(d.end(), name.begin(), name.end());
  d.push_back(0x08);
  for (char c : std::string("_ADR")) d.push_back(std::uint8_t(c));
  d.push_back(0x0C);
  for (int i = 0; i < 4; ++i) d.push_back(std::uint8_t(adr >> (8 * i)));
  return d;
}

std::string RootPortName(unsigned index) {
  char name[5];
  std::snprintf(name, sizeof(name), "RP%02u", index + 1);
  return name;
}

// The device number a root port's _ADR names in the board's DSDT.
std::uint32_t RootPortDeviceNumber(unsigned index) { return index < 8 ? 0x1C : index < 16 ? 0x1D : 0x1B; }

class SouthbridgeAcpiTest : public acpi_manager_testing::AcpiManagerTest {
 protected:
  void SetUp() override {
    AcpiManagerTest::SetUp();
    chipset_ = &dxesim::AttachChipset(platform(), {{0xFDCF0200, 0x90000000}});
    SetLpc(0x9D4E);
  }
  void SetLpc(std::uint16_t id) { platform().hardware().AddPciFunction(0, 31, 0).SetIds(0x8086, id); }
  void SetFunctionAssignment(unsigned controller, std::uint32_t value) {
    chipset_->sideband->Set(kRootPortControllers[controller] - dxesim::kPchSidebandBase, value);
  }
  void SetSataSubClass(std::uint8_t sub_class) {
    platform().hardware().AddPciFunction(0, 23, 0).SetIds(0x8086, 0x9D03).SetByte(0x0A, sub_class).SetByte(0x0B, 0x01);
  }
  // Both drivers, the ACPI manager first (the south bridge then finds the
  // protocol at start).
  void StartDrivers(Bytes dsdt) {
    StartAcpi(std::move(dsdt));
    StartSouthbridge();
  }
  void StartAcpi(Bytes dsdt, const std::string& image = "acpi_manager") {
    dxesim::standins::InstallBoardAcpiData(platform(), std::move(dsdt), dxesim::standins::DefaultApicRouting(2));
    ASSERT_EQ(StartAcpiManager(image), EFI_SUCCESS);
  }
  void StartSouthbridge() {
    const int sb = platform().images().LoadByName("southbridge_init");
    ASSERT_GE(sb, 0);
    ASSERT_EQ(platform().images().Start(sb), EFI_SUCCESS);
  }
  const StoredTable* Stored(const char (&signature)[5], std::vector<StoredTable>& store) {
    for (const StoredTable& t : store)
      if (t.signature == acpi_manager_testing::Sig(signature)) return &t;
    return nullptr;
  }
  std::vector<std::string> SsdtIds() {
    std::vector<std::string> ids;
    for (const StoredTable& t : Store())
      if (t.signature == acpi_manager_testing::Sig("SSDT")) ids.push_back(t.oem_table_id());
    return ids;
  }
  // Ends the current platform (expecting no faults on it) and sets up a new one.
  void Fresh() {
    EXPECT_TRUE(platform().faults().empty()) << "platform faults:\n" << platform().faults().Describe();
    platform_.reset();
    SetUp();
  }
  Bytes MinimalDsdt() { return Table("DSDT", "Notebook", RootPortDevice("RP01", 0x001C0000)); }
  dxesim::Chipset* chipset_ = nullptr;
};

TEST_F(SouthbridgeAcpiTest, SataTableIsTheSectionTheControllerModeSelects) {
  const Bytes sata = Table("SSDT", "SataTabl", {0xA3});
  const Bytes ide = Table("SSDT", "SataIde ", {0xA3});
  const Bytes other = Table("SSDT", "OtherTbl", {0xA3});
  Bytes short_section(20, 0x41);  // shorter than a header
  Bytes overlong = Table("SSDT", "SataTabl", {0xA3});
  overlong[4] = 0xFF;  // Length past the section's end
  struct Case {
    const char* name;
    std::uint8_t sub_class;
    std::vector<Bytes> sections;
    std::vector<std::string> installed;
  };
  const Case cases[] = {
      {"AHCI", 0x06, {sata, ide}, {"SataTabl"}},
      {"RAID", 0x04, {sata, ide}, {"SataTabl"}},
      {"IDE", 0x01, {sata, ide}, {"SataIde "}},
      {"RAID without SataTabl", 0x04, {other}, {"OtherTbl"}},
      {"AHCI stops at SataTabl", 0x06, {other, sata, ide}, {"SataTabl"}},
      {"IDE, a short last section", 0x01, {other, short_section}, {"OtherTbl"}},
      {"AHCI, a short first section", 0x06, {short_section, sata}, {"SataTabl"}},
      {"AHCI, Length past the section", 0x06, {overlong}, {}},
      {"no raw section", 0x06, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    SetSataSubClass(c.sub_class);
    dxesim::AddFirmwareVolume(platform()).AddRawSectionFile(kSataTableFile, c.sections);
    StartDrivers(MinimalDsdt());
    EXPECT_EQ(SsdtIds(), c.installed);
    // Sections read and not installed are released at once.
    for (const auto& a : platform().memory().Outstanding()) {
      if (a.owner != "southbridge_init") continue;
      for (const Bytes& section : c.sections) EXPECT_NE(a.size, section.size());
    }
  }
}

// 24 root ports whose _ADR all name function 6, a string holding "RP05"
// without "_ADR" after it, and a root-port shape cut off by the table's end.
Bytes RootPortDsdt() {
  Bytes body;
  for (unsigned i = 0; i < 24; ++i) {
    Bytes d = RootPortDevice(RootPortName(i), RootPortDeviceNumber(i) << 16 | 6);
    body.insert(body.end(), d.begin(), d.end());
  }
  const Bytes not_adr = {0x08, 'X', 'R', 'P', '5', 0x0D, 'R', 'P', '0', '5', 0x08, '_', 'A', 'D', 'X', 0x0C, 0x06, 0x00};
  body.insert(body.end(), not_adr.begin(), not_adr.end());
  const Bytes cut = {'R', 'P', '0', '2', 0x08, '_', 'A', 'D', 'R', 0x0C};  // the function byte would follow
  body.insert(body.end(), cut.begin(), cut.end());
  return Table("DSDT", "Notebook", body);
}

TEST_F(SouthbridgeAcpiTest, RootPortAddressesCarryTheFunctionsTheControllersReport) {
  struct Case {
    const char* name;
    std::uint16_t lpc;
    unsigned max_ports, patched;
    std::uint32_t registers[6];
    const char* acpi_manager = "acpi_manager";
  };
  const Case cases[] = {
      {"LP series", 0x9D4E, 12, 12, {0x00000123, 0x00003210, 0x00007654, 0x00002301, 0, 0}},
      {"H series, second generation", 0xA2C8, 24, 24,
       {0x00003210, 0x00000123, 0x00001032, 0x00002301, 0x00007654, 0x00004567}},
      {"H series, first generation", 0xA2C0, 20, 24, {0x00000123, 0x00000123, 0x00000123, 0x00000123, 0x00000123, 0}},
      // Only the ACPI 1.0 FADT: the DSDT is found through its 32-bit field.
      {"ACPI 1.0 tables only", 0x9D4E, 12, 12, {0x00000123, 0x00003210, 0x00007654, 0, 0, 0}, "acpi_manager_acpi10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    SetLpc(c.lpc);
    for (unsigned k = 0; k < 6; ++k) SetFunctionAssignment(k, c.registers[k]);
    const Bytes original = RootPortDsdt();
    StartAcpi(original, c.acpi_manager);
    std::vector<StoredTable> before = Store();
    const StoredTable* dsdt = Stored("DSDT", before);
    ASSERT_NE(dsdt, nullptr);
    const auto* stored = reinterpret_cast<const std::uint8_t*>(dsdt->table);
    const std::uint8_t past_end = stored[original.size()];
    StartSouthbridge();

    const Bytes patched(stored, stored + original.size());
    EXPECT_TRUE(acpi_manager_testing::ChecksumValid(dsdt->table));
    EXPECT_EQ(stored[original.size()], past_end) << "written past the table's Length";
    Bytes expected = original;
    for (unsigned i = 0; i < c.patched; ++i) {
      const std::uint8_t function =
          i < c.max_ports ? std::uint8_t(c.registers[i / 4] >> (4 * (i % 4)) & 7) : std::uint8_t(i & 7);
      expected[36 + i * 17 + 13] = function;
    }
    expected[9] = patched[9];  // the checksum balances the change
    EXPECT_EQ(patched, expected);
  }
}

}  // namespace
}  // namespace southbridge_testing

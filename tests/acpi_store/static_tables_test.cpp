// The static tables of the firmware-volume file: loaded in section order
// from the first volume holding the file, loading stops at the first bad or
// refused section, and a section never makes the driver read past it.
#include <algorithm>

#include "store_fixture.h"

namespace acpi_store_testing {
namespace {

class StaticTablesTest : public AcpiStoreTest {
 protected:
  std::vector<std::string> StaticOemIds() {
    std::vector<std::string> out;
    for (const StoredTable& t : Store())
      if (t.version == kAllButNone) out.push_back(t.oem_table_id());
    return out;
  }
  static Bytes Facs() {
    Bytes facs(64, 0);
    std::memcpy(facs.data(), "FACS", 4);
    Write<std::uint32_t>(facs.data(), 4, 64);
    return facs;
  }
};

TEST_F(StaticTablesTest, NoVolumeHoldsTheFile) {
  dxesim::AddFirmwareVolume(platform()).AddRawSectionFile(MakeGuid("11111111-2222-3333-4444-555555555555"),
                                                          {MakeTable("SSDT", 40)});
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  EXPECT_TRUE(StaticOemIds().empty());
  EXPECT_NE(Rsdp(), nullptr) << "the generated tables are published";
}

TEST_F(StaticTablesTest, FirstVolumeWithTheFileIsUsedInSectionOrder) {
  dxesim::AddFirmwareVolume(platform());  // empty
  auto& used = dxesim::AddFirmwareVolume(platform()).AddRawSectionFile(
      kAcpiTableFileGuid, {MakeTable("SSDT", 40, 2, "Section0"), MakeTable("SSDT", 52, 2, "Section1"),
                           MakeTable("OEMX", 37, 1, "Section2")});
  auto& later = dxesim::AddFirmwareVolume(platform()).AddRawSectionFile(kAcpiTableFileGuid,
                                                                       {MakeTable("SSDT", 40, 2, "Ignored_")});
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  EXPECT_EQ(StaticOemIds(), (std::vector<std::string>{"Section0", "Section1", "Section2"}));
  EXPECT_TRUE(later.section_reads().empty());
  EXPECT_EQ(used.section_reads().size(), 4u) << "three tables, then the end of the file";
  // Stored with their checksums set, published in the XSDT.
  for (const StoredTable& t : Store()) EXPECT_EQ(ByteSum(t.bytes.data(), t.bytes.size()), 0);
  const auto sigs = Signatures(XsdtEntries(Xsdt()));
  EXPECT_EQ(sigs.back(), "OEMX");
  // The driver gave back every section buffer the volume allocated for it:
  // apart from the store's own copies no allocation holds a section's bytes.
  std::vector<UINTN> handles;
  for (const StoredTable& t : Store()) handles.push_back(t.handle);
  for (const auto& a : platform().memory().Outstanding()) {
    if (a.owner != "acpi_manager" || std::find(handles.begin(), handles.end(), a.address) != handles.end()) continue;
    EXPECT_FALSE(a.size >= 36 && std::memcmp(reinterpret_cast<const void*>(a.address), "SSDT", 4) == 0)
        << "section buffer left at " << std::hex << a.address;
  }
}

// Each case puts a bad section between two good ones: the first is stored,
// loading stops at the bad one, the third is never read.
TEST_F(StaticTablesTest, LoadingStopsAtTheFirstBadSection) {
  struct Case {
    const char* what;
    Bytes section;
  };
  Bytes truncated = MakeTable("SSDT", 100, 2, "Truncatd");
  truncated.resize(60);  // says 100 bytes, holds 60
  Bytes short_length = MakeTable("SSDT", 40, 2, "ShortLen");
  Write<std::uint32_t>(short_length.data(), 4, 12);
  const Case cases[] = {
      {"FACS (refused by SetAcpiTable)", Facs()},
      {"section shorter than the table's Length", truncated},
      {"Length smaller than a header", short_length},
      {"section shorter than a header", Bytes{'S', 'S', 'D', 'T', 8, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    auto& volume = dxesim::AddFirmwareVolume(platform()).AddRawSectionFile(
        kAcpiTableFileGuid, {MakeTable("SSDT", 40, 2, "Before__"), c.section, MakeTable("SSDT", 40, 2, "After___")});
    ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
    EXPECT_EQ(StaticOemIds(), std::vector<std::string>{"Before__"});
    ASSERT_EQ(volume.section_reads().size(), 2u);
    EXPECT_EQ(volume.section_reads()[1].instance, 1u);
  }
}

// A section stream whose header is broken ends the loading like any failed
// read.
TEST_F(StaticTablesTest, CorruptSectionStreamEndsLoading) {
  Bytes stream = dxesim::FirmwareVolume::EncodeSection(EFI_SECTION_RAW, MakeTable("SSDT", 40, 2, "Good____"));
  const Bytes bad = {0xFF, 0x10, 0x00, EFI_SECTION_RAW, 'S', 'S', 'D', 'T'};  // size runs past the file
  stream.insert(stream.end(), bad.begin(), bad.end());
  auto& volume = dxesim::AddFirmwareVolume(platform()).AddFileImage(kAcpiTableFileGuid, stream);
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  EXPECT_EQ(StaticOemIds(), std::vector<std::string>{"Good____"});
  ASSERT_EQ(volume.section_reads().size(), 2u);
  EXPECT_EQ(volume.section_reads()[1].status, EFI_VOLUME_CORRUPTED);
}

}  // namespace
}  // namespace acpi_store_testing

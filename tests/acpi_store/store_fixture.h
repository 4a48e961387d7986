// The shared acpi_manager fixture with a board ACPI data interface (a small
// DSDT) and optional firmware volumes, and helpers that make tables and
// change the store through the two protocols.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "acpi/fadt.h"
#include "acpi_manager_fixture.h"
#include "dxesim/config_table.h"
#include "dxesim/handles.h"
#include "dxesim/images.h"
#include "dxesim/memory.h"
#include "dxesim/standins/firmware_volume.h"
#include "uefi/protocols/board_acpi_data.h"

namespace acpi_store_testing {

using namespace acpi_manager_testing;

constexpr EFI_GUID kAcpiTableFileGuid = MakeGuid("709E6472-1BCD-43BD-8B6B-CD2D6D08B967");
constexpr EFI_ACPI_TABLE_VERSION kAllButNone = 0xFFFFFFFE;



inline void FixChecksum(Bytes& table) {
  table[9] = 0;
  table[9] = std::uint8_t(0x100 - ByteSum(table.data(), table.size()));
}

// A complete table: header, OEM table ID, then a byte pattern; checksum set.
inline Bytes MakeTable(const char (&signature)[5], std::uint32_t length, std::uint8_t revision = 1,
                       const char (&oem_table_id)[9] = "TestTabl") {
  Bytes t(length, 0);
  std::memcpy(t.data(), signature, 4);
  Write<std::uint32_t>(t.data(), 4, length);
  t[8] = revision;
  std::memcpy(t.data() + 10, "TESTER", 6);
  std::memcpy(t.data() + 16, oem_table_id, 8);
  Write<std::uint32_t>(t.data(), 24, 1);
  std::memcpy(t.data() + 28, "TEST", 4);
  for (std::size_t i = sizeof(EFI_ACPI_DESCRIPTION_HEADER); i < length; ++i) t[i] = std::uint8_t(i * 7);
  FixChecksum(t);
  return t;
}

// The board's compiled tables (built with the tree).
inline Bytes BoardAml(const std::string& name) {
  std::ifstream in(std::string(DXESIM_BINARY_DIR) + "/boards/default/" + name + ".aml", std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}


class AcpiStoreTest : public AcpiManagerTest {
 protected:
  void SetUp() override {
    AcpiManagerTest::SetUp();
    // A DSDT of Revision 2 holding Name (ABCD, One).
    dsdt_ = MakeTable("DSDT", 42, 2, "BoardDsd");
    const std::uint8_t aml[] = {0x08, 'A', 'B', 'C', 'D', 0x01};
    std::memcpy(dsdt_.data() + 36, aml, sizeof(aml));
    FixChecksum(dsdt_);
    board_.DsdtImage = dsdt_.data();
    EFI_HANDLE handle = nullptr;
    ASSERT_EQ(platform().handles().Install(&handle, BOARD_ACPI_DATA_PROTOCOL_GUID, &board_, "platform"), EFI_SUCCESS);
  }

  // Handle of the first stored table with this signature (and version, when
  // given), or 0.
  UINTN HandleOf(const char (&signature)[5], EFI_ACPI_TABLE_VERSION version = 0) {
    for (const StoredTable& t : Store())
      if (t.signature == Sig(signature) && (version == 0 || t.version == version)) return t.handle;
    return 0;
  }

  UINTN Install(const Bytes& table) {
    UINTN key = 0;
    EXPECT_EQ(table_->InstallAcpiTable(table_, const_cast<std::uint8_t*>(table.data()), table.size(), &key),
              EFI_SUCCESS);
    return key;
  }
  UINTN Set(const Bytes& table, EFI_ACPI_TABLE_VERSION version, BOOLEAN checksum = TRUE) {
    UINTN handle = 0;
    EXPECT_EQ(support_->SetAcpiTable(support_, const_cast<std::uint8_t*>(table.data()), checksum, version, &handle),
              EFI_SUCCESS);
    return handle;
  }
  EFI_STATUS Remove(UINTN handle) { return support_->SetAcpiTable(support_, nullptr, FALSE, kAllButNone, &handle); }

  // The live allocation holding this address, or null.
  const dxesim::PhysicalMemory::Allocation* AllocationAt(std::uint64_t address) {
    allocations_ = platform().memory().Outstanding();
    for (const auto& a : allocations_)
      if (address >= a.address && address < a.address + a.size) return &a;
    return nullptr;
  }

  Bytes dsdt_;
  BOARD_ACPI_DATA_PROTOCOL board_{};
  std::vector<dxesim::PhysicalMemory::Allocation> allocations_;
};

}  // namespace acpi_store_testing

// A platform with the default board's DSDT offered by a board driver
// interface, a started acpi_manager, and the two
// protocols the SDT tests drive: EFI_ACPI_SDT_PROTOCOL and
// EFI_ACPI_TABLE_PROTOCOL.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <utility>
#include <string>
#include <vector>

#include "dxesim/handles.h"
#include "dxesim/images.h"
#include "dxesim/memory.h"
#include "platform_fixture.h"
#include "uefi/protocols/acpi_sdt.h"
#include "uefi/protocols/acpi_table.h"
#include "uefi/protocols/board_acpi_data.h"

namespace sdt_testing {

// The opcode name and offset (from the table's first byte) of an object.
struct Seen {
  std::string opcode;
  long offset;
  bool operator==(const Seen&) const = default;
};
inline void PrintTo(const Seen& s, std::ostream* os) { *os << s.opcode << "@" << s.offset; }

class SdtTest : public dxesim::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    // The board driver's interface with the default board's compiled DSDT.
    std::ifstream in(std::string(DXESIM_BINARY_DIR) + "/boards/default/dsdt.aml", std::ios::binary);
    board_dsdt_.assign(std::istreambuf_iterator<char>(in), {});
    ASSERT_GT(board_dsdt_.size(), 36u) << "the board's tables are not built";
    board_data_.DsdtImage = board_dsdt_.data();
    EFI_HANDLE board_handle = nullptr;
    ASSERT_EQ(platform().handles().Install(&board_handle, BOARD_ACPI_DATA_PROTOCOL_GUID, &board_data_, "platform"),
              EFI_SUCCESS);
    int image = platform().images().LoadByName("acpi_manager");
    ASSERT_GE(image, 0);
    ASSERT_EQ(platform().images().Start(image), EFI_SUCCESS);
    VOID* interface = nullptr;
    ASSERT_EQ(bs()->LocateProtocol(&EFI_ACPI_SDT_PROTOCOL_GUID, nullptr, &interface), EFI_SUCCESS);
    sdt = static_cast<EFI_ACPI_SDT_PROTOCOL*>(interface);
    ASSERT_EQ(bs()->LocateProtocol(&EFI_ACPI_TABLE_PROTOCOL_GUID, nullptr, &interface), EFI_SUCCESS);
    acpi_table = static_cast<EFI_ACPI_TABLE_PROTOCOL*>(interface);
  }

  // Installs a complete table; returns its key.
  UINTN Install(std::vector<std::uint8_t> table) {
    UINTN key = 0;
    EXPECT_EQ(acpi_table->InstallAcpiTable(acpi_table, table.data(), table.size(), &key), EFI_SUCCESS);
    return key;
  }

  // The stored copy of a table (its key is its address).
  static std::uint8_t* Stored(UINTN key) { return reinterpret_cast<std::uint8_t*>(key); }
  static std::uint32_t LengthOf(UINTN key) {
    std::uint32_t length;
    __builtin_memcpy(&length, Stored(key) + 4, sizeof(length));
    return length;
  }
  static std::vector<std::uint8_t> Snapshot(UINTN key) {
    return std::vector<std::uint8_t>(Stored(key), Stored(key) + LengthOf(key));
  }
  static std::uint8_t ByteSum(UINTN key) {
    std::uint8_t sum = 0;
    for (std::uint8_t b : Snapshot(key)) sum = static_cast<std::uint8_t>(sum + b);
    return sum;
  }

  // Key of the first stored table with this signature, or 0.
  UINTN KeyOf(const char (&signature)[5]) {
    for (UINTN index = 0;; ++index) {
      EFI_ACPI_SDT_HEADER* copy = nullptr;
      EFI_ACPI_TABLE_VERSION version = 0;
      UINTN key = 0;
      if (sdt->GetAcpiTable(index, &copy, &version, &key) != EFI_SUCCESS) return 0;
      bool match = __builtin_memcmp(&copy->Signature, signature, 4) == 0;
      bs()->FreePool(copy);
      if (match) return key;
    }
  }

  EFI_ACPI_HANDLE OpenSdt(UINTN key) {
    EFI_ACPI_HANDLE handle = nullptr;
    EXPECT_EQ(sdt->OpenSdt(key, &handle), EFI_SUCCESS);
    return handle;
  }

  using Seen = sdt_testing::Seen;
  Seen Describe(EFI_ACPI_HANDLE handle, UINTN table_key) {
    EFI_ACPI_DATA_TYPE type = 0;
    const VOID* data = nullptr;
    UINTN size = 0;
    EXPECT_EQ(sdt->GetOption(handle, 0, &type, &data, &size), EFI_SUCCESS);
    const auto* p = static_cast<const std::uint8_t*>(data);
    return {OpcodeName(p, size), static_cast<long>(p - Stored(table_key))};
  }
  // Names of the opcodes these tests meet (hex for any other).
  static std::string OpcodeName(const std::uint8_t* p, UINTN size) {
    static const std::pair<unsigned, const char*> kNames[] = {
        {0x10, "ScopeOp"},     {0x08, "NameOp"},      {0x14, "MethodOp"},      {0x06, "AliasOp"},
        {0x5B82, "DeviceOp"},  {0x5B80, "OpRegionOp"}, {0x5B83, "ProcessorOp"}, {0x5B84, "PowerResOp"},
        {0x5B85, "ThermalZoneOp"}, {0x5B01, "MutexOp"}, {0x5B02, "EventOp"},   {0xA0, "IfOp"},
        {0xA1, "ElseOp"},      {0x0A, "BytePrefix"},  {0x00, "ZeroOp"},        {0x01, "OneOp"},
        {0xA3, "NoopOp"},      {0x70, "StoreOp"},     {0x12, "PackageOp"},
    };
    unsigned code = size == 2 ? (unsigned{p[0]} << 8 | p[1]) : p[0];
    for (const auto& [value, name] : kNames) {
      if (value == code) return name;
    }
    char text[8];
    std::snprintf(text, sizeof(text), "0x%X", code);
    return text;
  }

  EFI_ACPI_SDT_PROTOCOL* sdt = nullptr;
  EFI_ACPI_TABLE_PROTOCOL* acpi_table = nullptr;

 private:
  std::vector<std::uint8_t> board_dsdt_;
  BOARD_ACPI_DATA_PROTOCOL board_data_{};
};

}  // namespace sdt_testing

// A platform with a board ACPI data interface (a small DSDT), optional
// firmware volumes, and a started acpi_manager; helpers that read the store
// through the ACPI support protocol and the published tables as an
// operating system finds them (RSDP in the configuration table).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "acpi/description_header.h"
#include "acpi/fadt.h"
#include "acpi/rsdp.h"
#include "dxesim/config_table.h"
#include "dxesim/handles.h"
#include "dxesim/images.h"
#include "dxesim/memory.h"
#include "dxesim/standins/firmware_volume.h"
#include "platform_fixture.h"
#include "uefi/protocols/acpi_support.h"
#include "uefi/protocols/acpi_table.h"
#include "uefi/protocols/board_acpi_data.h"

namespace acpi_store_testing {

using Bytes = std::vector<std::uint8_t>;

constexpr EFI_GUID kAcpiTableFileGuid = MakeGuid("709E6472-1BCD-43BD-8B6B-CD2D6D08B967");
constexpr EFI_ACPI_TABLE_VERSION kAllButNone = 0xFFFFFFFE;

template <typename T>
T Read(const void* base, std::size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const std::uint8_t*>(base) + offset, sizeof(T));
  return value;
}
inline std::uint32_t Sig(const char (&s)[5]) { return Read<std::uint32_t>(s, 0); }
inline std::string SigText(std::uint32_t value) { return std::string(reinterpret_cast<const char*>(&value), 4); }

template <typename T>
void Write(void* base, std::size_t offset, T value) {
  std::memcpy(static_cast<std::uint8_t*>(base) + offset, &value, sizeof(T));
}

inline std::uint8_t ByteSum(const void* data, std::size_t length) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < length; ++i) sum = std::uint8_t(sum + static_cast<const std::uint8_t*>(data)[i]);
  return sum;
}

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

struct StoredTable {
  std::uint32_t signature;
  EFI_ACPI_TABLE_VERSION version;
  UINTN handle;
  Bytes bytes;
  std::string oem_table_id() const { return std::string(reinterpret_cast<const char*>(bytes.data() + 16), 8); }
};

class AcpiStoreTest : public dxesim::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    // A DSDT of Revision 2 holding Name (ABCD, One).
    dsdt_ = MakeTable("DSDT", 42, 2, "BoardDsd");
    const std::uint8_t aml[] = {0x08, 'A', 'B', 'C', 'D', 0x01};
    std::memcpy(dsdt_.data() + 36, aml, sizeof(aml));
    FixChecksum(dsdt_);
    board_.DsdtImage = dsdt_.data();
    EFI_HANDLE handle = nullptr;
    ASSERT_EQ(platform().handles().Install(&handle, BOARD_ACPI_DATA_PROTOCOL_GUID, &board_, "platform"), EFI_SUCCESS);
  }

  // Loads and starts acpi_manager and finds its two protocols.
  void StartAcpiManager() {
    image_ = platform().images().LoadByName("acpi_manager");
    ASSERT_GE(image_, 0);
    ASSERT_EQ(platform().images().Start(image_), EFI_SUCCESS);
    VOID* interface = nullptr;
    ASSERT_EQ(bs()->LocateProtocol(&EFI_ACPI_SUPPORT_PROTOCOL_GUID, nullptr, &interface), EFI_SUCCESS);
    support_ = static_cast<EFI_ACPI_SUPPORT_PROTOCOL*>(interface);
    ASSERT_EQ(bs()->LocateProtocol(&EFI_ACPI_TABLE_PROTOCOL_GUID, nullptr, &interface), EFI_SUCCESS);
    table_ = static_cast<EFI_ACPI_TABLE_PROTOCOL*>(interface);
  }

  // The store, in index order, through GetAcpiTable.
  std::vector<StoredTable> Store() {
    std::vector<StoredTable> out;
    for (INTN index = 0;; ++index) {
      VOID* copy = nullptr;
      EFI_ACPI_TABLE_VERSION version = 0;
      UINTN handle = 0;
      EFI_STATUS status = support_->GetAcpiTable(support_, index, &copy, &version, &handle);
      if (status != EFI_SUCCESS) {
        EXPECT_EQ(status, EFI_NOT_FOUND);
        return out;
      }
      const auto* bytes = static_cast<const std::uint8_t*>(copy);
      const std::uint32_t length = Read<std::uint32_t>(copy, 4);
      out.push_back({Read<std::uint32_t>(copy, 0), version, handle, Bytes(bytes, bytes + length)});
      bs()->FreePool(copy);
    }
  }
  std::vector<std::string> StoreSignatures() {
    std::vector<std::string> out;
    for (const StoredTable& t : Store()) out.push_back(SigText(t.signature));
    return out;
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

  // --- The published tables, as an operating system finds them ---------------
  const EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER* Rsdp20() {
    return static_cast<const EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER*>(platform().config().Find(EFI_ACPI_20_TABLE_GUID));
  }
  const EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER* Rsdp10() {
    return static_cast<const EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER*>(platform().config().Find(EFI_ACPI_TABLE_GUID));
  }
  // The RSDP of the current publication, whichever GUID carries it.
  const EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER* Rsdp() { return Rsdp20() != nullptr ? Rsdp20() : Rsdp10(); }

  static const EFI_ACPI_DESCRIPTION_HEADER* At(std::uint64_t address) {
    return reinterpret_cast<const EFI_ACPI_DESCRIPTION_HEADER*>(static_cast<std::uintptr_t>(address));
  }
  static std::vector<const EFI_ACPI_DESCRIPTION_HEADER*> RsdtEntries(const EFI_ACPI_DESCRIPTION_HEADER* rsdt) {
    std::vector<const EFI_ACPI_DESCRIPTION_HEADER*> out;
    for (std::size_t off = 36; off + 4 <= rsdt->Length; off += 4) out.push_back(At(Read<std::uint32_t>(rsdt, off)));
    return out;
  }
  static std::vector<const EFI_ACPI_DESCRIPTION_HEADER*> XsdtEntries(const EFI_ACPI_DESCRIPTION_HEADER* xsdt) {
    std::vector<const EFI_ACPI_DESCRIPTION_HEADER*> out;
    for (std::size_t off = 36; off + 8 <= xsdt->Length; off += 8) out.push_back(At(Read<std::uint64_t>(xsdt, off)));
    return out;
  }
  static std::vector<std::string> Signatures(const std::vector<const EFI_ACPI_DESCRIPTION_HEADER*>& tables) {
    std::vector<std::string> out;
    for (const auto* t : tables) out.push_back(SigText(t->Signature));
    return out;
  }
  const EFI_ACPI_DESCRIPTION_HEADER* Rsdt() { return Rsdp() != nullptr ? At(Rsdp()->RsdtAddress) : nullptr; }
  const EFI_ACPI_DESCRIPTION_HEADER* Xsdt() { return Rsdp() != nullptr ? At(Rsdp()->XsdtAddress) : nullptr; }

  // The live allocation holding this address, or null.
  const dxesim::PhysicalMemory::Allocation* AllocationAt(std::uint64_t address) {
    allocations_ = platform().memory().Outstanding();
    for (const auto& a : allocations_)
      if (address >= a.address && address < a.address + a.size) return &a;
    return nullptr;
  }

  Bytes dsdt_;
  BOARD_ACPI_DATA_PROTOCOL board_{};
  int image_ = -1;
  EFI_ACPI_SUPPORT_PROTOCOL* support_ = nullptr;
  EFI_ACPI_TABLE_PROTOCOL* table_ = nullptr;
  std::vector<dxesim::PhysicalMemory::Allocation> allocations_;
};

}  // namespace acpi_store_testing

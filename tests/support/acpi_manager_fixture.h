// A platform on which a test starts acpi_manager (or a variant image of it)
// and looks at what it keeps and publishes: the table store through the
// ACPI support protocol (a table's handle is the address of the store's own
// copy) and the published tables as an operating system finds them (the
// RSDP in the configuration table). Suites add the board they need before
// StartAcpiManager.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "acpi/description_header.h"
#include "acpi/rsdp.h"
#include "dxesim/hob_builder.h"
#include "platform_fixture.h"
#include "uefi/protocols/acpi_support.h"
#include "uefi/protocols/acpi_table.h"

namespace acpi_manager_testing {

using Bytes = std::vector<std::uint8_t>;

template <typename T>
T Read(const void* base, std::size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const std::uint8_t*>(base) + offset, sizeof(T));
  return value;
}
template <typename T>
void Write(void* base, std::size_t offset, T value) {
  std::memcpy(static_cast<std::uint8_t*>(base) + offset, &value, sizeof(T));
}
inline std::uint32_t Sig(const char (&s)[5]) { return Read<std::uint32_t>(s, 0); }
inline std::string SigText(std::uint32_t value) { return std::string(reinterpret_cast<const char*>(&value), 4); }
inline std::string Text(const void* bytes, std::size_t length) {
  return std::string(static_cast<const char*>(bytes), length);
}
inline std::uint8_t ByteSum(const void* data, std::size_t length) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < length; ++i) sum = std::uint8_t(sum + static_cast<const std::uint8_t*>(data)[i]);
  return sum;
}
inline bool ChecksumValid(const EFI_ACPI_DESCRIPTION_HEADER* table) { return ByteSum(table, table->Length) == 0; }

// One stored table as GetAcpiTable reports it.
struct StoredTable {
  EFI_ACPI_DESCRIPTION_HEADER* table;  // the store's own copy (its address is the handle)
  std::uint32_t signature;
  EFI_ACPI_TABLE_VERSION version;
  UINTN handle;
  Bytes bytes;  // the copy GetAcpiTable handed out
  std::string oem_table_id() const { return Text(bytes.data() + 16, 8); }
};

class AcpiManagerTest : public dxesim::testing::PlatformTest {
 protected:
  // Installs the HOB list (see hobs()), loads and starts the image and, when
  // it started, finds its ACPI support and ACPI table protocols. Returns the
  // entry point's status (EFI_LOAD_ERROR, with a test failure, when the
  // image cannot be loaded).
  EFI_STATUS StartAcpiManager(const std::string& image = "acpi_manager");

  // The HOB list installed in the configuration table by StartAcpiManager.
  dxesim::HobListBuilder& hobs() { return hobs_; }

  // --- The store ---------------------------------------------------------------
  // In index order, through GetAcpiTable (empty before a start).
  std::vector<StoredTable> Store();
  std::vector<std::string> StoreSignatures();

  // --- The published tables, as an operating system finds them ---------------
  const EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER* Rsdp20();
  const EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER* Rsdp10();
  // The RSDP of the current publication, whichever GUID carries it.
  const EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER* Rsdp();

  static const EFI_ACPI_DESCRIPTION_HEADER* At(std::uint64_t address) {
    return reinterpret_cast<const EFI_ACPI_DESCRIPTION_HEADER*>(static_cast<std::uintptr_t>(address));
  }
  static std::vector<const EFI_ACPI_DESCRIPTION_HEADER*> RsdtEntries(const EFI_ACPI_DESCRIPTION_HEADER* rsdt);
  static std::vector<const EFI_ACPI_DESCRIPTION_HEADER*> XsdtEntries(const EFI_ACPI_DESCRIPTION_HEADER* xsdt);
  static std::vector<std::string> Signatures(const std::vector<const EFI_ACPI_DESCRIPTION_HEADER*>& tables);
  const EFI_ACPI_DESCRIPTION_HEADER* Rsdt();
  const EFI_ACPI_DESCRIPTION_HEADER* Xsdt();
  // The tables the XSDT lists (none without a publication).
  std::vector<const EFI_ACPI_DESCRIPTION_HEADER*> XsdtTables();

  int image_ = -1;
  EFI_ACPI_SUPPORT_PROTOCOL* support_ = nullptr;
  EFI_ACPI_TABLE_PROTOCOL* table_ = nullptr;

 private:
  dxesim::HobListBuilder hobs_;
};

}  // namespace acpi_manager_testing

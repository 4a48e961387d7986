/*
 * Starts an ACPI manager image on the test platform and reads back its results from two sides. The
 * start installs the HOB list, runs the image and keeps the two protocols it publishes. The store
 * is then read by index through the support protocol, while the published tables are reached from
 * the configuration table through the RSDP to the RSDT or XSDT and their entries. These readers
 * look everything up again on each call, so they show the state at that moment.
 */
#include "acpi_manager_fixture.h"

#include "dxesim/config_table.h"
#include "dxesim/images.h"

namespace acpi_manager_testing {

EFI_STATUS AcpiManagerTest::StartAcpiManager(const std::string& image) {
  // Has to come before the start, so that the image's entry point already finds the list in the
  // configuration table.
  dxesim::InstallHobList(platform(), hobs_);
  image_ = platform().images().LoadByName(image);
  EXPECT_GE(image_, 0) << "cannot load " << image;
  // EXPECT_GE records a failure but does not return, so a negative index must be stopped here
  // before it reaches Start.
  if (image_ < 0) return EFI_LOAD_ERROR;
  const EFI_STATUS status = platform().images().Start(image_);
  // After a failed start the protocols are not looked up, and support_ and table_ keep their
  // former values.
  if (status != EFI_SUCCESS) return status;
  VOID* interface = nullptr;
  EXPECT_EQ(bs()->LocateProtocol(&EFI_ACPI_SUPPORT_PROTOCOL_GUID, nullptr, &interface), EFI_SUCCESS);
  support_ = static_cast<EFI_ACPI_SUPPORT_PROTOCOL*>(interface);
  // Cleared so that a failed second lookup leaves table_ null instead of pointing at the support
  // protocol.
  interface = nullptr;
  EXPECT_EQ(bs()->LocateProtocol(&EFI_ACPI_TABLE_PROTOCOL_GUID, nullptr, &interface), EFI_SUCCESS);
  table_ = static_cast<EFI_ACPI_TABLE_PROTOCOL*>(interface);
  return status;
}

std::vector<StoredTable> AcpiManagerTest::Store() {
  std::vector<StoredTable> out;
  VOID* interface = nullptr;
  // Looks the protocol up itself instead of using support_, which lets it return an empty list
  // before a start.
  if (EFI_ERROR(bs()->LocateProtocol(&EFI_ACPI_SUPPORT_PROTOCOL_GUID, nullptr, &interface))) return out;
  auto* support = static_cast<EFI_ACPI_SUPPORT_PROTOCOL*>(interface);
  // There is no count to ask for: the index rises until a call fails, and EFI_NOT_FOUND is the one
  // failure accepted as the end.
  for (INTN index = 0;; ++index) {
    VOID* copy = nullptr;
    EFI_ACPI_TABLE_VERSION version = 0;
    UINTN handle = 0;
    EFI_STATUS status = support->GetAcpiTable(support, index, &copy, &version, &handle);
    if (status != EFI_SUCCESS) {
      EXPECT_EQ(status, EFI_NOT_FOUND);
      return out;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(copy);
    // The size comes from the table's own Length field, as GetAcpiTable does not report one.
    const std::uint32_t length = Read<std::uint32_t>(copy, offsetof(EFI_ACPI_DESCRIPTION_HEADER, Length));
    out.push_back({reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER*>(handle), Read<std::uint32_t>(copy, 0), version,
                   handle, Bytes(bytes, bytes + length)});
    // The copy belongs to the caller. It is released only after its bytes were taken into the
    // result.
    bs()->FreePool(copy);
  }
}

std::vector<std::string> AcpiManagerTest::StoreSignatures() {
  std::vector<std::string> out;
  for (const StoredTable& t : Store()) out.push_back(SigText(t.signature));
  return out;
}

const EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER* AcpiManagerTest::Rsdp20() {
  return static_cast<const EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER*>(platform().config().Find(EFI_ACPI_20_TABLE_GUID));
}
const EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER* AcpiManagerTest::Rsdp10() {
  return static_cast<const EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER*>(platform().config().Find(EFI_ACPI_TABLE_GUID));
}
const EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER* AcpiManagerTest::Rsdp() {
  return Rsdp20() != nullptr ? Rsdp20() : Rsdp10();
}

std::vector<const EFI_ACPI_DESCRIPTION_HEADER*> AcpiManagerTest::RsdtEntries(const EFI_ACPI_DESCRIPTION_HEADER* rsdt) {
  std::vector<const EFI_ACPI_DESCRIPTION_HEADER*> out;
  // Entries are 4-byte addresses after the 36-byte header. With Length 48 they lie at 36, 40 and
  // 44; a trailing piece shorter than 4 bytes is ignored.
  for (std::size_t off = sizeof(EFI_ACPI_DESCRIPTION_HEADER); off + 4 <= rsdt->Length; off += 4)
    out.push_back(At(Read<std::uint32_t>(rsdt, off)));
  return out;
}
std::vector<const EFI_ACPI_DESCRIPTION_HEADER*> AcpiManagerTest::XsdtEntries(const EFI_ACPI_DESCRIPTION_HEADER* xsdt) {
  std::vector<const EFI_ACPI_DESCRIPTION_HEADER*> out;
  // Entries are 8 bytes wide but start at offset 36, so they are not naturally aligned and are
  // read through Read's memcpy. Length 52 gives two, at 36 and 44.
  for (std::size_t off = sizeof(EFI_ACPI_DESCRIPTION_HEADER); off + 8 <= xsdt->Length; off += 8)
    out.push_back(At(Read<std::uint64_t>(xsdt, off)));
  return out;
}
std::vector<std::string> AcpiManagerTest::Signatures(const std::vector<const EFI_ACPI_DESCRIPTION_HEADER*>& tables) {
  std::vector<std::string> out;
  for (const auto* t : tables) out.push_back(SigText(t->Signature));
  return out;
}

const EFI_ACPI_DESCRIPTION_HEADER* AcpiManagerTest::Rsdt() {
  return Rsdp() != nullptr ? At(Rsdp()->RsdtAddress) : nullptr;
}
const EFI_ACPI_DESCRIPTION_HEADER* AcpiManagerTest::Xsdt() {
  return Rsdp() != nullptr ? At(Rsdp()->XsdtAddress) : nullptr;
}

std::vector<const EFI_ACPI_DESCRIPTION_HEADER*> AcpiManagerTest::XsdtTables() {
  const EFI_ACPI_DESCRIPTION_HEADER* xsdt = Xsdt();
  if (xsdt == nullptr) return {};
  return XsdtEntries(xsdt);
}

}  // namespace acpi_manager_testing

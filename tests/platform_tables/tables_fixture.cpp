#include "tables_fixture.h"

#include <fstream>
#include <iterator>

#include "acpi/rsdp.h"
#include "dxesim/config_table.h"
#include "dxesim/events.h"
#include "dxesim/hardware.h"
#include "dxesim/images.h"
#include "dxesim/standins/board_acpi_data.h"
#include "dxesim/standins/pcd.h"
#include "dxesim/variables.h"
#include "uefi/event_groups.h"
#include "uefi/protocols/acpi_support.h"

namespace platform_tables_testing {

Bytes BoardDsdt() {
  std::ifstream in(std::string(DXESIM_BINARY_DIR) + "/boards/default/dsdt.aml", std::ios::binary);
  Bytes bytes(std::istreambuf_iterator<char>(in), {});
  // A missing file reads as an empty vector. The expectation is non-fatal, so the caller still
  // receives those bytes after the failure is recorded.
  EXPECT_GT(bytes.size(), sizeof(EFI_ACPI_DESCRIPTION_HEADER)) << "default board DSDT not built";
  return bytes;
}

Bytes MakeDsdt(const Bytes& aml) {
  Bytes t(sizeof(EFI_ACPI_DESCRIPTION_HEADER), 0);
  std::memcpy(t.data(), "DSDT", 4);
  t[8] = 2;
  std::memcpy(t.data() + 10, "BOARD_", 6);
  std::memcpy(t.data() + 16, "BOARDTBL", 8);
  Write<std::uint32_t>(t.data(), 24, 0x1234);
  std::memcpy(t.data() + 28, "INTL", 4);
  Write<std::uint32_t>(t.data(), 32, 0x20200925);
  t.insert(t.end(), aml.begin(), aml.end());
  // The length can be written only once the body is appended: 10 bytes of AML after the 36-byte
  // header give 46. The checksum comes last because it covers the length too, and byte 9 is still
  // zero while summing. A sum of 0x30 stores 0xD0, making the whole table add up to zero modulo
  // 256.
  Write<std::uint32_t>(t.data(), 4, std::uint32_t(t.size()));
  t[9] = std::uint8_t(0x100 - ByteSum(t.data(), t.size()));
  return t;
}

// The array type admits only four-character literals, and their terminating NUL is not copied.
// "ABCD" with data 0A 05 becomes 08 41 42 43 44 0A 05.
Bytes NameObject(const char (&name)[5], const Bytes& data) {
  Bytes aml{0x08};
  aml.insert(aml.end(), name, name + 4);
  aml.insert(aml.end(), data.begin(), data.end());
  return aml;
}

Bytes NameData(const EFI_ACPI_DESCRIPTION_HEADER* table, const char (&name)[5], std::size_t length) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(table);
  // p is the position of the name, so it starts one byte into the AML to leave room for the NameOp
  // before it. A name with fewer than `length` bytes left behind it counts as not found.
  for (std::size_t p = sizeof(EFI_ACPI_DESCRIPTION_HEADER) + 1; p + 4 + length <= table->Length; ++p) {
    if (bytes[p - 1] == 0x08 && std::memcmp(bytes + p, name, 4) == 0) return Bytes(bytes + p + 4, bytes + p + 4 + length);
  }
  return {};
}

// Unlike NameData this needs no NameOp in front, so a reference to the name matches as well as its
// definition.
bool HasSegment(const EFI_ACPI_DESCRIPTION_HEADER* table, const char (&segment)[5]) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(table);
  for (std::size_t p = sizeof(EFI_ACPI_DESCRIPTION_HEADER); p + 4 <= table->Length; ++p)
    if (std::memcmp(bytes + p, segment, 4) == 0) return true;
  return false;
}

std::vector<ProcessorDescription> FourProcessors() {
  std::vector<ProcessorDescription> processors(4);
  for (std::uint32_t i = 0; i < 4; ++i) processors[i].apic_id = i;
  return processors;
}

void PlatformTablesTest::FreshPlatform() {
  // Faults belong to the platform, so they are checked before the reset destroys it.
  EXPECT_TRUE(platform().faults().empty()) << platform().faults().Describe();
  platform_.reset();
  hobs() = dxesim::HobListBuilder();
  SetUp();
}

void PlatformTablesTest::InstallBoard(Bytes dsdt) {
  dxesim::standins::InstallBoardAcpiData(platform(), std::move(dsdt), dxesim::standins::DefaultApicRouting(2));
}

void PlatformTablesTest::InstallIoApic(std::uint64_t address, std::uint8_t id, unsigned inputs,
                                       std::uint8_t version) {
  platform().hardware().AttachMmio(address, dxesim::IoApicDevice::kWindowSize,
                                   std::make_shared<dxesim::IoApicDevice>(id, inputs, version));
}

void PlatformTablesTest::InstallProcessorProtocol(const std::vector<ProcessorDescription>& processors,
                                                  std::uint32_t revision) {
  dxesim::standins::InstallProcessorInfo(platform(), dxesim::standins::ProcessorInfoRecords(processors), revision);
}

void PlatformTablesTest::AddProcessorHob(const std::vector<ProcessorDescription>& processors,
                                         std::uint8_t boot_index) {
  dxesim::standins::AddProcessorInfoHob(hobs(), processors, boot_index);
}

void PlatformTablesTest::SetSetup(std::size_t size, std::uint8_t sleep_defaults, std::uint16_t sleep_state,
                                  std::uint8_t s4_enable) {
  Bytes setup(size, 0);
  // Offsets beyond the image are dropped, which lets a test pass a size that cuts fields off. With
  // size 4060, sleep_defaults and the low byte of sleep_state are stored, but its high byte and
  // s4_enable are not.
  auto put = [&](std::size_t offset, std::uint8_t value) {
    if (offset < setup.size()) setup[offset] = value;
  };
  put(4058, sleep_defaults);
  put(4059, std::uint8_t(sleep_state));
  put(4060, std::uint8_t(sleep_state >> 8));
  put(4062, s4_enable);
  constexpr EFI_GUID kSetupGuid = MakeGuid("EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9");
  platform().variables().Set({u"Setup", kSetupGuid,
                              EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                              setup});
}

void PlatformTablesTest::InstallDefaultBoard() {
  InstallBoard(BoardDsdt());
  InstallProcessorProtocol(FourProcessors());
  InstallIoApic(0xFEC00000, 2, 120);
  dxesim::standins::InstallPcd(platform());
}

void PlatformTablesTest::SignalReadyToBoot() { platform().events().SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT); }

EFI_STATUS PlatformTablesTest::AddTable(const Bytes& table, EFI_ACPI_TABLE_VERSION version) {
  VOID* interface = nullptr;
  if (EFI_ERROR(bs()->LocateProtocol(&EFI_ACPI_SUPPORT_PROTOCOL_GUID, nullptr, &interface))) return EFI_NOT_FOUND;
  auto* support = static_cast<EFI_ACPI_SUPPORT_PROTOCOL*>(interface);
  // SetAcpiTable gets a writable buffer, so it works on a copy and the caller's table stays
  // unchanged.
  Bytes copy = table;
  UINTN handle = 0;
  return support->SetAcpiTable(support, copy.data(), TRUE, version, &handle);
}

EFI_ACPI_DESCRIPTION_HEADER* PlatformTablesTest::Stored(const char (&signature)[5],
                                                        std::optional<EFI_ACPI_TABLE_VERSION> mask) {
  // The loop runs on after a match, so a later table replaces an earlier one. The mask must equal
  // the stored version exactly; null means nothing matched.
  EFI_ACPI_DESCRIPTION_HEADER* found = nullptr;
  for (const StoredTable& t : Store())
    if (t.table->Signature == Sig(signature) && (!mask || *mask == t.version)) found = t.table;
  return found;
}

std::vector<PlatformTablesTest::MadtStructure> PlatformTablesTest::MadtStructures(
    const EFI_ACPI_DESCRIPTION_HEADER* madt) {
  std::vector<MadtStructure> structures;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(madt);
  // Structures start after the 36-byte header and two 4-byte fields, the local APIC address and
  // the flags.
  for (std::size_t offset = 44; offset + 2 <= madt->Length;) {
    std::uint8_t length = bytes[offset + 1];
    // A zero length would keep the loop at the same offset forever, and an overlong one would read
    // past the table. Either ends the walk with the structures gathered so far.
    if (length < 2 || offset + length > madt->Length) {
      ADD_FAILURE() << "bad MADT structure at " << offset;
      break;
    }
    structures.push_back({bytes[offset], Bytes(bytes + offset, bytes + offset + length)});
    offset += length;
  }
  return structures;
}

}  // namespace platform_tables_testing

namespace platform_tables_testing {

// The range must fit inside a single allocation. One at 0x1000 of size 0x1000 holds address 0x1FFF
// with size 1, but not with size 2.
std::optional<dxesim::PhysicalMemory::Allocation> PlatformTablesTest::AllocationHolding(std::uint64_t address,
                                                                                         std::uint64_t size) {
  for (const auto& a : platform().memory().Outstanding())
    if (address >= a.address && address + size <= a.address + a.size) return a;
  return std::nullopt;
}

}  // namespace platform_tables_testing

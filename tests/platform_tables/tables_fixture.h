// The shared acpi_manager fixture with the stand-ins acpi_manager's platform
// tables read (board ACPI data with a DSDT, processor information, I/O APICs,
// PCD, CPU architectural protocol) and helpers for the tables it builds.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "acpi_manager_fixture.h"
#include "dxesim/memory.h"
#include "dxesim/standins/processor_info.h"
#include "uefi/protocols/board_acpi_data.h"

namespace platform_tables_testing {

using namespace acpi_manager_testing;
using dxesim::standins::ProcessorDescription;

// The default board's compiled DSDT.
Bytes BoardDsdt();
// A DSDT made of a header (OEM "BOARD_", "BOARDTBL", revision 2, OEM
// revision 0x1234, creator "INTL" 0x20200925) and this AML body; checksum set.
Bytes MakeDsdt(const Bytes& aml);
// AML of `Name (<name>, <data>)` at the root: NameOp, segment, data bytes.
Bytes NameObject(const char (&name)[5], const Bytes& data);

// The data bytes behind the first Name object `name` (4 characters) of a
// table's AML, or empty when there is none.
Bytes NameData(const EFI_ACPI_DESCRIPTION_HEADER* table, const char (&name)[5], std::size_t length);
// Whether the four bytes occur in a table's AML.
bool HasSegment(const EFI_ACPI_DESCRIPTION_HEADER* table, const char (&segment)[5]);

// Four processors with APIC IDs 0-3.
std::vector<ProcessorDescription> FourProcessors();

class PlatformTablesTest : public AcpiManagerTest {
 protected:
  // Ends the current platform (expecting it to have no faults) and starts a
  // new one, for tests that go through several boards in a loop.
  void FreshPlatform();

  // --- Board, before StartAcpiManager --------------------------------------
  void InstallBoard(Bytes dsdt);
  void InstallIoApic(std::uint64_t address, std::uint8_t id, unsigned inputs, std::uint8_t version = 0x20);
  void InstallProcessorProtocol(const std::vector<ProcessorDescription>& processors, std::uint32_t revision = 3);
  void AddProcessorHob(const std::vector<ProcessorDescription>& processors, std::uint8_t boot_index = 0);
  // A "Setup" image of `size` bytes with the sleep fields at their offsets.
  void SetSetup(std::size_t size, std::uint8_t sleep_defaults, std::uint16_t sleep_state, std::uint8_t s4_enable);

  // Default board: its DSDT, four processors through the protocol, one I/O
  // APIC (ID 2, 120 inputs) at 0xFEC00000, a PCD protocol.
  void InstallDefaultBoard();

  // --- Driver ----------------------------------------------------------------
  void SignalReadyToBoot();

  // --- Store -----------------------------------------------------------------
  // The last stored table with this signature (and mask, when given).
  EFI_ACPI_DESCRIPTION_HEADER* Stored(const char (&signature)[5], std::optional<EFI_ACPI_TABLE_VERSION> mask = {});

  // Adds a table through the ACPI support protocol (checksum set, new
  // handle); returns SetAcpiTable's status.
  EFI_STATUS AddTable(const Bytes& table, EFI_ACPI_TABLE_VERSION version);
  // Interrupt-controller structures of a MADT: (type, bytes) in table order.
  struct MadtStructure {
    std::uint8_t type;
    Bytes bytes;
  };
  static std::vector<MadtStructure> MadtStructures(const EFI_ACPI_DESCRIPTION_HEADER* madt);

  // The live allocation that holds [address, address + size), if any.
  std::optional<dxesim::PhysicalMemory::Allocation> AllocationHolding(std::uint64_t address, std::uint64_t size = 1);
};

}  // namespace platform_tables_testing

// Stand-in for the board driver's BOARD_ACPI_DATA_PROTOCOL: the board's DSDT
// image (offset 0x28) and its APIC PCI interrupt routing table (offset 0x60,
// size at 0x68), on a handle of its own.
#pragma once

#include <cstdint>
#include <vector>

#include "dxesim/platform.h"
#include "uefi/protocols/board_acpi_data.h"

namespace dxesim::standins {

class BoardAcpiData {
 public:
  BoardAcpiData(std::vector<std::uint8_t> dsdt, std::vector<BOARD_APIC_ROUTING_ENTRY> routing);
  BoardAcpiData(const BoardAcpiData&) = delete;
  BoardAcpiData& operator=(const BoardAcpiData&) = delete;

  BOARD_ACPI_DATA_PROTOCOL* protocol() { return &protocol_; }
  EFI_HANDLE handle() const { return handle_; }
  const std::vector<std::uint8_t>& dsdt() const { return dsdt_; }

 private:
  friend BoardAcpiData& InstallBoardAcpiData(Platform&, std::vector<std::uint8_t>,
                                             std::vector<BOARD_APIC_ROUTING_ENTRY>);
  BOARD_ACPI_DATA_PROTOCOL protocol_{};
  EFI_HANDLE handle_ = nullptr;
  std::vector<std::uint8_t> dsdt_;
  std::vector<BOARD_APIC_ROUTING_ENTRY> routing_;
};

// Installs the protocol.
//   dsdt:    the complete DSDT (header included) the board driver hands out,
//            e.g. the compiled boards/<board>/dsdt.aml. Empty: the DSDT
//            member is null.
//   routing: the APIC PCI interrupt routing records (11 bytes each); the
//            size member is their total size in bytes.
BoardAcpiData& InstallBoardAcpiData(Platform& platform, std::vector<std::uint8_t> dsdt,
                                    std::vector<BOARD_APIC_ROUTING_ENTRY> routing);

// The default board's routing, as its DSDT's APIC-mode _PRT describes it:
// graphics (device 2) and the management engine (0x16) on INTIN 16, xHCI
// (0x14) on 18, SATA (0x17) on 19, and pins INTA-INTD of the root-port
// devices 0x1B, 0x1C, 0x1D and of device 0x1F on INTIN 16-19, all on bus 0
// and on the I/O APIC with ID io_apic_id.
std::vector<BOARD_APIC_ROUTING_ENTRY> DefaultApicRouting(std::uint8_t io_apic_id);

}  // namespace dxesim::standins

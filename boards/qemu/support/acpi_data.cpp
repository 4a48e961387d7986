/*
 * Fills one static protocol instance with the DSDT image and a routing table for devices 1 to 31
 * of bus 0, both of which stay owned here. A further call rewrites the same storage.
 */
#include "acpi_data.h"

#include "board_tables.h"
#include "chipset.h"

namespace qemu_board {

namespace {

// Devices 1-31 of bus 0 (device 0 is the host bridge, which has no pins).
constexpr UINT8 kFirstRoutedDevice = 1;
constexpr UINT8 kDevicesPerBus = 32;
constexpr UINTN kRoutedDevices = kDevicesPerBus - kFirstRoutedDevice;

BOARD_APIC_ROUTING_ENTRY gRouting[kRoutedDevices];
BOARD_ACPI_DATA_PROTOCOL gAcpiData;

}  // namespace

BOARD_ACPI_DATA_PROTOCOL* BoardAcpiData(UINT8 IoApicId) {
  for (UINTN i = 0; i < kRoutedDevices; ++i) {
    BOARD_APIC_ROUTING_ENTRY& entry = gRouting[i];
    entry.Bus = 0;
    entry.Device = UINT8(kFirstRoutedDevice + i);
    for (UINT8 pin = 0; pin < BOARD_APIC_ROUTING_PINS; ++pin) {
      // For device 3, pin 0, the line is (3 + 0 + 3) % 4 = 2, which gives input 11.
      entry.Pin[pin].IoApicInput = kPirqInterrupt[PirqLineOf(entry.Device, pin)];
      entry.Pin[pin].IoApicId = IoApicId;
    }
  }
  gAcpiData.DsdtImage = kDsdt.Bytes;
  gAcpiData.ApicRoutingTable = gRouting;
  gAcpiData.ApicRoutingTableSize = UINT16(sizeof(gRouting));
  return &gAcpiData;
}

}  // namespace qemu_board

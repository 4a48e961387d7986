/*
 * Publishes a DSDT image and an APIC routing table as a protocol in the handle database. The
 * constructor takes over both buffers and points the protocol's raw members into them, then the
 * install function keeps the object with the platform and registers its interface. A default
 * routing table for bus 0 can be built for a given I/O APIC.
 */
#include "dxesim/standins/board_acpi_data.h"

#include <limits>
#include <stdexcept>

#include "dxesim/handles.h"
#include "dxesim/standins/keep_alive.h"

namespace dxesim::standins {

BoardAcpiData::BoardAcpiData(std::vector<std::uint8_t> dsdt, std::vector<BOARD_APIC_ROUTING_ENTRY> routing)
    : dsdt_(std::move(dsdt)), routing_(std::move(routing)) {
  // The protocol carries a byte count, not an entry count. It is checked before the UINT16
  // conversion below, which would otherwise drop the high bits.
  const std::size_t routing_bytes = routing_.size() * sizeof(BOARD_APIC_ROUTING_ENTRY);
  if (routing_bytes > std::numeric_limits<UINT16>::max())
    throw std::length_error("APIC routing table larger than its 16-bit size member");
  // These pointers lead into the member vectors, which must therefore not be resized or replaced
  // afterwards. An empty buffer is published as null.
  protocol_.DsdtImage = dsdt_.empty() ? nullptr : dsdt_.data();
  protocol_.ApicRoutingTable = routing_.empty() ? nullptr : routing_.data();
  protocol_.ApicRoutingTableSize = UINT16(routing_bytes);
}

BoardAcpiData& InstallBoardAcpiData(Platform& platform, std::vector<std::uint8_t> dsdt,
                                    std::vector<BOARD_APIC_ROUTING_ENTRY> routing) {
  auto& data =
      KeepWithPlatform(platform, std::make_unique<BoardAcpiData>(std::move(dsdt), std::move(routing)));
  platform.handles().Install(&data.handle_, BOARD_ACPI_DATA_PROTOCOL_GUID, data.protocol(), "platform");
  return data;
}

std::vector<BOARD_APIC_ROUTING_ENTRY> DefaultApicRouting(std::uint8_t io_apic_id) {
  constexpr std::uint8_t kBus = 0;
  constexpr std::uint8_t kFirstPciInput = 16;
  auto single = [&](std::uint8_t device, std::uint8_t input) {
    BOARD_APIC_ROUTING_ENTRY entry{};
    entry.Bus = kBus;
    entry.Device = device;
    entry.Pin[0] = {input, io_apic_id};
    return entry;
  };
  auto four = [&](std::uint8_t device) {
    BOARD_APIC_ROUTING_ENTRY entry{};
    entry.Bus = kBus;
    entry.Device = device;
    // Pin 0 goes to input 16, pin 1 to 17 and so on, the same for each device built this way.
    for (std::uint8_t pin = 0; pin < BOARD_APIC_ROUTING_PINS; ++pin)
      entry.Pin[pin] = {std::uint8_t(kFirstPciInput + pin), io_apic_id};
    return entry;
  };
  return {single(0x02, 16), single(0x14, 18), single(0x16, 16), single(0x17, 19),
          four(0x1B),       four(0x1C),       four(0x1D),       four(0x1F)};
}

}  // namespace dxesim::standins

/*
 * Sets up the chipset's ACPI registers and interrupt routing through PCI configuration and port
 * writes, and reads the I/O APIC's ID.
 */
#include "chipset.h"

#include "hw/seam.h"

namespace qemu_board {

namespace {

constexpr UINT32 kIoApicIdRegister = 0x00;
constexpr UINT64 kIoApicDataOffset = 0x10;
constexpr UINT32 kIoApicIdShift = 24;
constexpr UINT32 kIoApicIdMask = 0x0F;

}  // namespace

void ProgramChipset() {
  support::PciCfgWrite8(kPmBase, UINT8(kPmIoBase & 0xFF));
  support::PciCfgWrite8(kPmBase + 1, UINT8(kPmIoBase >> 8));
  // Decoding is enabled only once the base is complete, and must be on before the port access
  // below.
  support::PciCfgOr8(kPmRegMisc, kPmIoEnable);
  hw::IoWrite16(kPm1aControl, UINT16(hw::IoRead16(kPm1aControl) | kPm1ControlSciEnable));
  for (UINTN line = 0; line < kPirqLines; ++line) support::PciCfgWrite8(kPirqRouteControl + line, kPirqInterrupt[line]);
}

UINT8 IoApicId() {
  // Selects the register that the data window then shows.
  hw::MmioWrite8(kIoApicBase, kIoApicIdRegister);
  return UINT8((hw::MmioRead32(kIoApicBase + kIoApicDataOffset) >> kIoApicIdShift) & kIoApicIdMask);
}

}  // namespace qemu_board

#include "pci_held_off.h"

namespace support {

UINT16 PciCfgOr16(PCI_CFG_ADDRESS Address, UINT16 Mask) {
  pci_detail::HeldOffSection section = pci_detail::EnterHeldOff(Address);
  UINT16 port = PciCfgDataPort16(Address);
  auto value = UINT16(hw::IoRead16(port) | Mask);
  hw::IoWrite16(port, value);
  pci_detail::LeaveHeldOff(section);
  return value;
}

}  // namespace support

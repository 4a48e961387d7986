#include "pci_held_off.h"

namespace support {

UINT8 PciCfgOr8(PCI_CFG_ADDRESS Address, UINT8 Mask) {
  pci_detail::HeldOffSection section = pci_detail::EnterHeldOff(Address);
  UINT16 port = PciCfgDataPort8(Address);
  auto value = UINT8(hw::IoRead8(port) | Mask);
  hw::IoWrite8(port, value);
  pci_detail::LeaveHeldOff(section);
  return value;
}

}  // namespace support

#include "pci_held_off.h"

namespace support {

using pci_detail::EnterHeldOff;
using pci_detail::HeldOffSection;
using pci_detail::LeaveHeldOff;

UINT8 PciCfgRead8(PCI_CFG_ADDRESS Address) {
  HeldOffSection section = EnterHeldOff(Address);
  UINT8 value = hw::IoRead8(PciCfgDataPort8(Address));
  LeaveHeldOff(section);
  return value;
}

UINT16 PciCfgRead16(PCI_CFG_ADDRESS Address) {
  HeldOffSection section = EnterHeldOff(Address);
  UINT16 value = hw::IoRead16(PciCfgDataPort16(Address));
  LeaveHeldOff(section);
  return value;
}

UINT32 PciCfgRead32(PCI_CFG_ADDRESS Address) {
  HeldOffSection section = EnterHeldOff(Address);
  UINT32 value = hw::IoRead32(PCI_CONFIG_DATA_PORT);
  LeaveHeldOff(section);
  return value;
}

UINT8 PciCfgWrite8(PCI_CFG_ADDRESS Address, UINT8 Value) {
  HeldOffSection section = EnterHeldOff(Address);
  hw::IoWrite8(PciCfgDataPort8(Address), Value);
  LeaveHeldOff(section);
  return Value;
}

}  // namespace support

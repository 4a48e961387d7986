// The held-off section around one configuration access (see
// support/pci_config.h). Internal to the PCI accessors.
#pragma once

#include "hw/seam.h"
#include "support/pci_config.h"

namespace support::pci_detail {

struct HeldOffSection {
  UINT64 Flags;        // processor flags on entry
  UINT32 SavedAddress; // port 0xCF8 on entry
};

// Saves the flags, disables interrupts, saves port 0xCF8 and selects Address.
inline HeldOffSection EnterHeldOff(PCI_CFG_ADDRESS Address) {
  HeldOffSection section;
  section.Flags = hw::ReadFlags();
  hw::DisableInterrupts();
  section.SavedAddress = hw::IoRead32(PCI_CONFIG_ADDRESS_PORT);
  hw::IoWrite32(PCI_CONFIG_ADDRESS_PORT, PciCfgPortAddress(Address));
  return section;
}

// Restores port 0xCF8, then the interrupt flag as it was on entry: enabled
// only if it was enabled then.
inline void LeaveHeldOff(const HeldOffSection& Section) {
  hw::IoWrite32(PCI_CONFIG_ADDRESS_PORT, Section.SavedAddress);
  if ((Section.Flags & hw::kInterruptFlag) != 0) {
    hw::EnableInterrupts();
  } else {
    hw::DisableInterrupts();
  }
}

}  // namespace support::pci_detail

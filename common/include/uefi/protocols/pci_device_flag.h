// PCI_DEVICE_FLAG_PROTOCOL: installed by a platform driver for a PCI device
// whose option flag the south bridge decides. Only the device's PCI I/O
// pointer (offset 0) and the flag byte (offset 16) are known here.
#pragma once

#include "uefi/protocols/pci_io.h"

constexpr EFI_GUID PCI_DEVICE_FLAG_PROTOCOL_GUID = MakeGuid("F2A128FF-257B-456E-9DE8-63E7C7DCDFAC");

struct PCI_DEVICE_FLAG_PROTOCOL {
  EFI_PCI_IO_PROTOCOL* PciIo;
  UINT64 Reserved;
  UINT8 Flag;
  UINT8 Reserved2[7];
};
static_assert(offsetof(PCI_DEVICE_FLAG_PROTOCOL, PciIo) == 0);
static_assert(offsetof(PCI_DEVICE_FLAG_PROTOCOL, Flag) == 16);
static_assert(sizeof(PCI_DEVICE_FLAG_PROTOCOL) == 24);

// EFI_PCI_IO_PROTOCOL (UEFI 2.9, section 14.4): one PCI function as the PCI
// bus driver presents it.
#pragma once

#include "uefi/protocols/pci_root_bridge_io.h"

// Presents the interface a PCI device driver uses to reach one function: its memory and I/O BARs,
// its configuration space, DMA and its attributes. Register accesses name a BAR and an offset, so
// the driver needs no bus addresses. For DMA, a buffer goes through Map before the device uses it
// and through Unmap afterwards. The access pairs are embedded by value, so they take up slots of
// the main table directly.
constexpr EFI_GUID EFI_PCI_IO_PROTOCOL_GUID = MakeGuid("4CF5B200-68B8-4CA5-9EEC-B23E3F50029A");

struct EFI_PCI_IO_PROTOCOL;

// The widths are those of the root bridge protocol.
using EFI_PCI_IO_PROTOCOL_WIDTH = EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH;

// The direction is the device's view: BusMasterRead means the device reads from system memory.
// CommonBuffer is for memory that both sides use while it stays mapped.
enum EFI_PCI_IO_PROTOCOL_OPERATION : UINT32 {
  EfiPciIoOperationBusMasterRead,
  EfiPciIoOperationBusMasterWrite,
  EfiPciIoOperationBusMasterCommonBuffer,
  EfiPciIoOperationMaximum
};

// Selects what the single Attributes member does. Set replaces the whole attribute set, while
// Enable and Disable change only the bits passed in.
enum EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION : UINT32 {
  EfiPciIoAttributeOperationGet,
  EfiPciIoAttributeOperationSet,
  EfiPciIoAttributeOperationEnable,
  EfiPciIoAttributeOperationDisable,
  EfiPciIoAttributeOperationSupported,
  EfiPciIoAttributeOperationMaximum
};

// Offset is relative to the start of the BAR. Count is in units of Width, not bytes: four 32-bit
// accesses move 16 bytes.
struct EFI_PCI_IO_PROTOCOL_ACCESS {
  EFI_STATUS(EFIAPI* Read)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex,
                           UINT64 Offset, UINTN Count, VOID* Buffer);
  EFI_STATUS(EFIAPI* Write)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex,
                            UINT64 Offset, UINTN Count, VOID* Buffer);
};
static_assert(sizeof(EFI_PCI_IO_PROTOCOL_ACCESS) == 16);

// Has no BarIndex, because configuration space is addressed by register offset alone.
struct EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS {
  EFI_STATUS(EFIAPI* Read)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                           VOID* Buffer);
  EFI_STATUS(EFIAPI* Write)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                            VOID* Buffer);
};
static_assert(sizeof(EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS) == 16);

struct EFI_PCI_IO_PROTOCOL {
  // Polls until the value read, ANDed with Mask, equals Value, or until Delay runs out. Delay
  // counts units of 100 ns, so 10,000 is 1 ms. Result receives the last value read.
  EFI_STATUS(EFIAPI* PollMem)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex,
                              UINT64 Offset, UINT64 Mask, UINT64 Value, UINT64 Delay, UINT64* Result);
  EFI_STATUS(EFIAPI* PollIo)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex,
                             UINT64 Offset, UINT64 Mask, UINT64 Value, UINT64 Delay, UINT64* Result);
  EFI_PCI_IO_PROTOCOL_ACCESS Mem;
  EFI_PCI_IO_PROTOCOL_ACCESS Io;
  EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS Pci;
  EFI_STATUS(EFIAPI* CopyMem)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 DestBarIndex,
                              UINT64 DestOffset, UINT8 SrcBarIndex, UINT64 SrcOffset, UINTN Count);
  // NumberOfBytes is both input and output: the mapping may cover less than was asked for, so a
  // caller has to check it and transfer the rest in further rounds. Mapping is the token Unmap
  // needs.
  EFI_STATUS(EFIAPI* Map)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_OPERATION Operation, VOID* HostAddress,
                          UINTN* NumberOfBytes, EFI_PHYSICAL_ADDRESS* DeviceAddress, VOID** Mapping);
  EFI_STATUS(EFIAPI* Unmap)(EFI_PCI_IO_PROTOCOL* This, VOID* Mapping);
  EFI_STATUS(EFIAPI* AllocateBuffer)(EFI_PCI_IO_PROTOCOL* This, EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
                                     UINTN Pages, VOID** HostAddress, UINT64 Attributes);
  // Pages has to match the count given to AllocateBuffer.
  EFI_STATUS(EFIAPI* FreeBuffer)(EFI_PCI_IO_PROTOCOL* This, UINTN Pages, VOID* HostAddress);
  EFI_STATUS(EFIAPI* Flush)(EFI_PCI_IO_PROTOCOL* This);
  EFI_STATUS(EFIAPI* GetLocation)(EFI_PCI_IO_PROTOCOL* This, UINTN* SegmentNumber, UINTN* BusNumber,
                                  UINTN* DeviceNumber, UINTN* FunctionNumber);
  EFI_STATUS(EFIAPI* Attributes)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation,
                                 UINT64 Attributes, UINT64* Result);
  EFI_STATUS(EFIAPI* GetBarAttributes)(EFI_PCI_IO_PROTOCOL* This, UINT8 BarIndex, UINT64* Supports,
                                       VOID** Resources);
  EFI_STATUS(EFIAPI* SetBarAttributes)(EFI_PCI_IO_PROTOCOL* This, UINT64 Attributes, UINT8 BarIndex,
                                       UINT64* Offset, UINT64* Length);
  UINT64 RomSize;
  VOID* RomImage;
};
// Two poll pointers and two 16-byte access pairs precede it: 16 + 32 = 48.
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Pci) == 48);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, GetLocation) == 112);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, RomSize) == 144);
static_assert(sizeof(EFI_PCI_IO_PROTOCOL) == 160);

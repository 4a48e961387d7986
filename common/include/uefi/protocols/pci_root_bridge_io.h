// EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL (UEFI 2.9, section 14.2): access to the
// memory, I/O and configuration spaces behind one PCI root bridge.
#pragma once

#include "uefi/system_table.h"

// Declares the table of function pointers through which code reaches the devices behind a PCI root
// bridge, with the enums, attribute bits and address helper that its arguments need. A caller
// looks the interface up by this GUID and passes it back as This on each call. Mem, Io and Pci
// share one access shape and differ in the address space they reach. Bus-master transfers go
// through Map and Unmap, with AllocateBuffer supplying memory that processor and device share. The
// firmware fills the table, so member order and sizes must match it exactly.
constexpr EFI_GUID EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID = MakeGuid("2F707EBB-4A1A-11D4-9A38-0090273FC14D");

struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL;

// The plain, Fifo and Fill groups list their sizes in the same order, so the low two bits give the
// element size: EfiPciWidthFifoUint32 is 6, 6 & 3 is 2, and 1 << 2 is 4 bytes.
enum EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH : UINT32 {
  EfiPciWidthUint8,
  EfiPciWidthUint16,
  EfiPciWidthUint32,
  EfiPciWidthUint64,
  // Fifo widths keep the device address fixed while the buffer advances; Fill widths keep the
  // buffer element fixed while the address advances.
  EfiPciWidthFifoUint8,
  EfiPciWidthFifoUint16,
  EfiPciWidthFifoUint32,
  EfiPciWidthFifoUint64,
  EfiPciWidthFillUint8,
  EfiPciWidthFillUint16,
  EfiPciWidthFillUint32,
  EfiPciWidthFillUint64,
  EfiPciWidthMaximum
};

// Directions are seen from the device: a bus-master read takes data out of system memory, a
// bus-master write puts data into it.
enum EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION : UINT32 {
  EfiPciOperationBusMasterRead,
  EfiPciOperationBusMasterWrite,
  EfiPciOperationBusMasterCommonBuffer,
  // The 64 variants are for devices that can address memory above 4 GB; the first three must yield
  // device addresses below it.
  EfiPciOperationBusMasterRead64,
  EfiPciOperationBusMasterWrite64,
  EfiPciOperationBusMasterCommonBuffer64,
  EfiPciOperationMaximum
};

// Attribute bits of GetAttributes and SetAttributes.
constexpr UINT64 EFI_PCI_ATTRIBUTE_ISA_MOTHERBOARD_IO = 0x0001;
constexpr UINT64 EFI_PCI_ATTRIBUTE_ISA_IO = 0x0002;
constexpr UINT64 EFI_PCI_ATTRIBUTE_VGA_PALETTE_IO = 0x0004;
constexpr UINT64 EFI_PCI_ATTRIBUTE_VGA_MEMORY = 0x0008;
constexpr UINT64 EFI_PCI_ATTRIBUTE_VGA_IO = 0x0010;
constexpr UINT64 EFI_PCI_ATTRIBUTE_IDE_PRIMARY_IO = 0x0020;
constexpr UINT64 EFI_PCI_ATTRIBUTE_IDE_SECONDARY_IO = 0x0040;
constexpr UINT64 EFI_PCI_ATTRIBUTE_MEMORY_WRITE_COMBINE = 0x0080;
constexpr UINT64 EFI_PCI_ATTRIBUTE_MEMORY_CACHED = 0x0800;
constexpr UINT64 EFI_PCI_ATTRIBUTE_MEMORY_DISABLE = 0x1000;
constexpr UINT64 EFI_PCI_ATTRIBUTE_DUAL_ADDRESS_CYCLE = 0x8000;
constexpr UINT64 EFI_PCI_ATTRIBUTE_ISA_IO_16 = 0x10000;
constexpr UINT64 EFI_PCI_ATTRIBUTE_VGA_PALETTE_IO_16 = 0x20000;
constexpr UINT64 EFI_PCI_ATTRIBUTE_VGA_IO_16 = 0x40000;

// Configuration-space address as the root bridge takes it.
constexpr UINT64 EfiPciRootBridgeAddress(UINT8 Bus, UINT8 Device, UINT8 Function, UINT8 Register) {
  // Widening before the shift matters: a UINT8 would promote to int, and a bus of 0x80 or more
  // shifted by 24 would reach the sign bit. Bus 0, device 0x1F, function 3, register 0x40 gives
  // 0x1F0340. Register offsets from 0x100 up do not fit this helper's 8-bit parameter.
  return (UINT64(Bus) << 24) | (UINT64(Device) << 16) | (UINT64(Function) << 8) | Register;
}

struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS {
  // Count is in elements of Width, not bytes: a Count of 4 with EfiPciWidthUint32 moves 16 bytes.
  EFI_STATUS(EFIAPI* Read)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                           UINT64 Address, UINTN Count, VOID* Buffer);
  EFI_STATUS(EFIAPI* Write)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                            UINT64 Address, UINTN Count, VOID* Buffer);
};
static_assert(sizeof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS) == 16);

struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL {
  EFI_HANDLE ParentHandle;
  // Reads until the value masked with Mask equals Value or Delay runs out; Delay is in 100 ns
  // units, so 10000 waits 1 ms.
  EFI_STATUS(EFIAPI* PollMem)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                              UINT64 Address, UINT64 Mask, UINT64 Value, UINT64 Delay, UINT64* Result);
  EFI_STATUS(EFIAPI* PollIo)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                             UINT64 Address, UINT64 Mask, UINT64 Value, UINT64 Delay, UINT64* Result);
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Mem;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Io;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Pci;
  EFI_STATUS(EFIAPI* CopyMem)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                              UINT64 DestAddress, UINT64 SrcAddress, UINTN Count);
  // NumberOfBytes is both input and output: fewer bytes may be mapped than asked for, so callers
  // must check it and loop. Keep Mapping for Unmap, which completes the transfer.
  EFI_STATUS(EFIAPI* Map)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION Operation,
                          VOID* HostAddress, UINTN* NumberOfBytes, EFI_PHYSICAL_ADDRESS* DeviceAddress,
                          VOID** Mapping);
  EFI_STATUS(EFIAPI* Unmap)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, VOID* Mapping);
  EFI_STATUS(EFIAPI* AllocateBuffer)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, EFI_ALLOCATE_TYPE Type,
                                     EFI_MEMORY_TYPE MemoryType, UINTN Pages, VOID** HostAddress, UINT64 Attributes);
  EFI_STATUS(EFIAPI* FreeBuffer)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, UINTN Pages, VOID* HostAddress);
  EFI_STATUS(EFIAPI* Flush)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This);
  EFI_STATUS(EFIAPI* GetAttributes)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, UINT64* Supports, UINT64* Attributes);
  EFI_STATUS(EFIAPI* SetAttributes)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, UINT64 Attributes, UINT64* ResourceBase,
                                    UINT64* ResourceLength);
  // Resources receives the root bridge's ACPI address-space descriptors,
  // ended by an End Tag; the memory belongs to the protocol.
  EFI_STATUS(EFIAPI* Configuration)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, VOID** Resources);
  // Four bytes of tail padding follow, which takes the size from 148 to 152.
  UINT32 SegmentNumber;
};
static_assert(offsetof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, Mem) == 24);
static_assert(offsetof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, Pci) == 56);
static_assert(offsetof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, GetAttributes) == 120);
static_assert(offsetof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, Configuration) == 136);
static_assert(offsetof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, SegmentNumber) == 144);
static_assert(sizeof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL) == 152);

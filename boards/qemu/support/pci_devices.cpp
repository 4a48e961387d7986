/*
 * Publishes a PCI root bridge and one EFI_PCI_IO_PROTOCOL for each function found on bus 0, up to
 * a fixed limit. InstallPciDevices fills the static records, installs them and scans the bus.
 * Later calls through either protocol check This and then meet in AccessConfig, which does the
 * configuration reads and writes. The records must stay where they are, because the installed
 * interfaces point into them.
 */
#include "pci_devices.h"

#include "acpi/address_space_descriptor.h"
#include "support/pci_config.h"
#include "uefi/protocols/pci_io.h"
#include "uefi/protocols/pci_root_bridge_io.h"
#include "unsupported.h"

namespace qemu_board {

namespace {

constexpr UINT8 kDevices = 32;
constexpr UINT8 kFunctions = 8;
// Functions found after this many are not installed.
constexpr UINTN kMaxFunctions = 64;
// What a vendor ID read returns when no function answers.
constexpr UINT16 kNoDevice = 0xFFFF;
constexpr UINT32 kHeaderTypeRegister = 0x0E;
constexpr UINT8 kMultiFunctionBit = 0x80;
constexpr UINT32 kConfigSpaceSize = 0x100;  // reached through ports 0xCF8/0xCFC

// The windows of PCI0._CRS in the board's DSDT.
constexpr UINT64 kBusFirst = 0x00, kBusLast = 0xFF;
constexpr UINT64 kIoFirst = 0x0D00, kIoLast = 0xFFFF;
constexpr UINT64 kMemoryFirst = 0x80000000, kMemoryLast = 0xFEBFFFFF;
// Reported both as supported and as currently set, since SetAttributes is not provided.
constexpr UINT64 kRootBridgeSupports = EFI_PCI_ATTRIBUTE_ISA_MOTHERBOARD_IO | EFI_PCI_ATTRIBUTE_ISA_IO |
                                       EFI_PCI_ATTRIBUTE_VGA_PALETTE_IO | EFI_PCI_ATTRIBUTE_VGA_MEMORY |
                                       EFI_PCI_ATTRIBUTE_VGA_IO;

// Readers step through the descriptors by their encoded lengths up to the end tag, so there must
// be no padding between them.
struct __attribute__((packed)) RootBridgeResources {
  EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR Ranges[3];
  EFI_ACPI_END_TAG_DESCRIPTOR End;
};

struct PciFunction {
  EFI_PCI_IO_PROTOCOL Protocol;  // first: This is the record
  UINT8 Device;
  UINT8 Function;
};

EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL gRootBridge;
RootBridgeResources gResources;
PciFunction gFunctions[kMaxFunctions];
UINTN gFunctionCount;

EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR Range(UINT8 Type, UINT64 First, UINT64 Last) {
  EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR d{};
  d.Desc = ACPI_QWORD_ADDRESS_SPACE_DESCRIPTOR;
  d.Len = EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR_LENGTH;
  d.ResType = Type;
  d.AddrRangeMin = First;
  d.AddrRangeMax = Last;
  // Both ends are included, hence the 1: for the memory window 0xFEBFFFFF - 0x80000000 + 1 =
  // 0x7EC00000.
  d.AddrLen = Last - First + 1;
  return d;
}

UINTN WidthBytes(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width) {
  switch (Width) {
    case EfiPciWidthUint8: return 1;
    case EfiPciWidthUint16: return 2;
    case EfiPciWidthUint32: return 4;
    // Zero marks a width that is not handled, such as 64-bit or the FIFO and fill forms;
    // AccessConfig rejects it.
    default: return 0;
  }
}

// Count registers of Width from Register of one function, through the
// configuration ports; only within the 256 bytes they reach.
EFI_STATUS AccessConfig(UINT8 Bus, UINT8 Device, UINT8 Function, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                        UINT32 Register, UINTN Count, VOID* Buffer, bool Write) {
  const UINTN bytes = WidthBytes(Width);
  // The zero test comes first because bytes is the divisor in the last one. Registers must be
  // aligned to the access width.
  if (bytes == 0 || Buffer == nullptr || Register % bytes != 0) return EFI_INVALID_PARAMETER;
  // Count is limited first so that the product stays small. A 32-bit access at 0xFC with Count 1
  // ends at 0x100 and passes; with Count 2 it would end at 0x104 and is refused before anything is
  // transferred.
  if (Count > kConfigSpaceSize || Register + Count * bytes > kConfigSpaceSize) return EFI_UNSUPPORTED;
  auto* data = static_cast<UINT8*>(Buffer);
  // Every width is carried out as single bytes in ascending order, so Buffer needs no alignment,
  // and a wider write reaches the device as several byte writes.
  for (UINTN i = 0; i < Count * bytes; ++i) {
    const support::PCI_CFG_ADDRESS at = support::PciCfgAddress(Bus, Device, Function, UINT16(Register + i));
    if (Write) {
      support::PciCfgWrite8(at, data[i]);
    } else {
      data[i] = support::PciCfgRead8(at);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RootBridgeConfiguration(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, VOID** Resources) {
  if (This != &gRootBridge || Resources == nullptr) return EFI_INVALID_PARAMETER;
  *Resources = &gResources;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RootBridgeGetAttributes(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, UINT64* Supports, UINT64* Attributes) {
  // A caller may leave out one of the two results, but not both.
  if (This != &gRootBridge || (Supports == nullptr && Attributes == nullptr)) return EFI_INVALID_PARAMETER;
  if (Supports != nullptr) *Supports = kRootBridgeSupports;
  if (Attributes != nullptr) *Attributes = kRootBridgeSupports;
  return EFI_SUCCESS;
}

// Address: bus << 24 | device << 16 | function << 8 | register.
EFI_STATUS RootBridgeConfig(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                            UINT64 Address, UINTN Count, VOID* Buffer, bool Write) {
  if (This != &gRootBridge) return EFI_INVALID_PARAMETER;
  // The casts cut out one field each: 0x00010300 gives bus 0, device 1, function 3, register 0.
  return AccessConfig(UINT8(Address >> 24), UINT8(Address >> 16), UINT8(Address >> 8), Width, UINT32(Address & 0xFF),
                      Count, Buffer, Write);
}
EFI_STATUS EFIAPI RootBridgeConfigRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This,
                                       EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINTN Count,
                                       VOID* Buffer) {
  return RootBridgeConfig(This, Width, Address, Count, Buffer, false);
}
EFI_STATUS EFIAPI RootBridgeConfigWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This,
                                        EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINTN Count,
                                        VOID* Buffer) {
  return RootBridgeConfig(This, Width, Address, Count, Buffer, true);
}

PciFunction* FunctionOf(EFI_PCI_IO_PROTOCOL* This) {
  // Comparing with the records in use, rather than casting This, turns a foreign pointer into
  // null, which the callers report as an invalid parameter.
  for (UINTN i = 0; i < gFunctionCount; ++i) {
    if (&gFunctions[i].Protocol == This) return &gFunctions[i];
  }
  return nullptr;
}

EFI_STATUS EFIAPI FunctionConfigRead(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                     UINTN Count, VOID* Buffer) {
  PciFunction* f = FunctionOf(This);
  if (f == nullptr) return EFI_INVALID_PARAMETER;
  // The bus is fixed at 0, the only one whose functions are recorded.
  return AccessConfig(0, f->Device, f->Function, Width, Offset, Count, Buffer, false);
}
EFI_STATUS EFIAPI FunctionConfigWrite(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                      UINTN Count, VOID* Buffer) {
  PciFunction* f = FunctionOf(This);
  if (f == nullptr) return EFI_INVALID_PARAMETER;
  return AccessConfig(0, f->Device, f->Function, Width, Offset, Count, Buffer, true);
}

EFI_STATUS EFIAPI FunctionLocation(EFI_PCI_IO_PROTOCOL* This, UINTN* Segment, UINTN* Bus, UINTN* Device,
                                   UINTN* Function) {
  PciFunction* f = FunctionOf(This);
  // Everything is checked before the first result is written, so a failed call leaves the caller's
  // variables untouched.
  if (f == nullptr || Segment == nullptr || Bus == nullptr || Device == nullptr || Function == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Segment = 0;
  *Bus = 0;
  *Device = f->Device;
  *Function = f->Function;
  return EFI_SUCCESS;
}

// The memory, I/O, copy, DMA and flush members both protocols have (by the
// same names): not provided here.
template <typename Protocol>
void SetUnsupportedAccess(Protocol& p) {
  // Used for both protocol structures, so a member named here must exist in each of them.
  SetUnsupported(p.PollMem);
  SetUnsupported(p.PollIo);
  SetUnsupported(p.Mem.Read);
  SetUnsupported(p.Mem.Write);
  SetUnsupported(p.Io.Read);
  SetUnsupported(p.Io.Write);
  SetUnsupported(p.CopyMem);
  SetUnsupported(p.Map);
  SetUnsupported(p.Unmap);
  SetUnsupported(p.AllocateBuffer);
  SetUnsupported(p.FreeBuffer);
  SetUnsupported(p.Flush);
}

void FillRootBridge() {
  // Three descriptors, as many as Ranges holds: bus numbers, I/O ports, memory.
  gResources.Ranges[0] = Range(ACPI_ADDRESS_SPACE_TYPE_BUS, kBusFirst, kBusLast);
  gResources.Ranges[1] = Range(ACPI_ADDRESS_SPACE_TYPE_IO, kIoFirst, kIoLast);
  gResources.Ranges[2] = Range(ACPI_ADDRESS_SPACE_TYPE_MEM, kMemoryFirst, kMemoryLast);
  // In an ACPI end tag, a checksum of 0 counts as valid.
  gResources.End = {ACPI_END_TAG_DESCRIPTOR, 0};
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL& p = gRootBridge;
  p.ParentHandle = nullptr;
  SetUnsupportedAccess(p);
  p.Pci.Read = RootBridgeConfigRead;
  p.Pci.Write = RootBridgeConfigWrite;
  p.GetAttributes = RootBridgeGetAttributes;
  SetUnsupported(p.SetAttributes);
  p.Configuration = RootBridgeConfiguration;
  p.SegmentNumber = 0;
}

void FillFunction(PciFunction& f, UINT8 Device, UINT8 Function) {
  f.Device = Device;
  f.Function = Function;
  EFI_PCI_IO_PROTOCOL& p = f.Protocol;
  SetUnsupportedAccess(p);
  p.Pci.Read = FunctionConfigRead;
  p.Pci.Write = FunctionConfigWrite;
  p.GetLocation = FunctionLocation;
  SetUnsupported(p.Attributes);
  SetUnsupported(p.GetBarAttributes);
  SetUnsupported(p.SetBarAttributes);
  p.RomSize = 0;
  p.RomImage = nullptr;
}

}  // namespace

EFI_STATUS InstallPciDevices(EFI_BOOT_SERVICES* BootServices) {
  // The instance is complete before installation makes it visible to other drivers.
  FillRootBridge();
  EFI_HANDLE bridge = nullptr;
  const EFI_STATUS status = BootServices->InstallProtocolInterface(&bridge, &EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID,
                                                                   EFI_NATIVE_INTERFACE, &gRootBridge);
  // Only the root bridge's status is returned; the scan runs whatever that status is, and the
  // results of the installations below are not passed on.
  gFunctionCount = 0;
  for (UINT8 device = 0; device < kDevices; ++device) {
    // Once the record table is full this condition fails at once for the remaining devices too.
    for (UINT8 function = 0; function < kFunctions && gFunctionCount < kMaxFunctions; ++function) {
      if (support::PciCfgRead16(support::PciCfgAddress(0, device, function, 0)) == kNoDevice) {
        // Without function 0 there is no device, so its other functions are not probed. Higher
        // functions may have gaps: with 0, 1 and 3 present, 2 is skipped and 3 still found.
        if (function == 0) break;
        continue;
      }
      // The count goes up before the installation, so FunctionOf already knows the record if the
      // protocol is used at once.
      PciFunction& f = gFunctions[gFunctionCount++];
      FillFunction(f, device, function);
      // A null handle asks the boot services for a new one, which gives each function its own.
      EFI_HANDLE handle = nullptr;
      BootServices->InstallProtocolInterface(&handle, &EFI_PCI_IO_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &f.Protocol);
      const UINT8 header = support::PciCfgRead8(support::PciCfgAddress(0, device, 0, kHeaderTypeRegister));
      // A single-function device may answer for all eight function numbers, so the multi-function
      // bit decides whether to go on after function 0.
      if (function == 0 && (header & kMultiFunctionBit) == 0) break;
    }
  }
  return status;
}

}  // namespace qemu_board

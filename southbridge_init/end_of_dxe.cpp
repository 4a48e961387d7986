// End of DXE: device 31's configuration registers into the S3 boot script,
// so that resume restores them; the command register comes last.
#include "southbridge.h"
#include "support/driver_support.h"

namespace southbridge {
namespace {

struct S3_CONFIG_SAVE_ENTRY {
  UINT64 Address;  // root-bridge PCI address form
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width;
  UINT32 Mask;
};

constexpr S3_CONFIG_SAVE_ENTRY S3ConfigSaveTable[] = {
    {EfiPciRootBridgeAddress(0, 31, 0, 0x84), EfiPciWidthUint32, 0xFFFFFFFF},
    {EfiPciRootBridgeAddress(0, 31, 0, 0x88), EfiPciWidthUint32, 0xFFFFFFFF},
    {EfiPciRootBridgeAddress(0, 31, 0, 0x8C), EfiPciWidthUint32, 0xFFFFFFFF},
    {EfiPciRootBridgeAddress(0, 31, 0, 0x90), EfiPciWidthUint32, 0xFFFFFFFF},
    {EfiPciRootBridgeAddress(0, 31, 4, 0x10), EfiPciWidthUint32, 0xFFFFFFFF},
    {EfiPciRootBridgeAddress(0, 31, 4, 0x14), EfiPciWidthUint32, 0xFFFFFFFF},
    {EfiPciRootBridgeAddress(0, 31, 4, 0x20), EfiPciWidthUint32, 0xFFFFFFFF},
    {EfiPciRootBridgeAddress(0, 31, 4, 0x3C), EfiPciWidthUint16, 0xFFFFFFFF},
    {EfiPciRootBridgeAddress(0, 31, 4, 0x04), EfiPciWidthUint16, 0xFFFFFFFF},
};
static_assert(sizeof S3ConfigSaveTable / sizeof S3ConfigSaveTable[0] == 9);
static_assert(S3ConfigSaveTable[0].Address == 0x001F0084);
static_assert(S3ConfigSaveTable[8].Address == 0x001F0404);

constexpr UINT32 kNoDevice = 0xFFFFFFFF;

}  // namespace

VOID EFIAPI EndOfDxeNotify(EFI_EVENT Event, VOID*) {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* root_bridge = gSouthbridge.RootBridgeIo;
  // Without the root bridge nothing can be read (and so nothing saved).
  for (const S3_CONFIG_SAVE_ENTRY& entry : S3ConfigSaveTable) {
    if (root_bridge == nullptr) break;
    UINT32 probe = kNoDevice;
    root_bridge->Pci.Read(root_bridge, EfiPciWidthUint32, entry.Address, 1, &probe);
    if (probe == kNoDevice) continue;
    UINT32 value = 0;
    root_bridge->Pci.Read(root_bridge, entry.Width, entry.Address, 1, &value);
    value &= entry.Mask;
    // The widths of the root bridge and of the boot script are numbered alike.
    RecordBootScriptWrite(EFI_BOOT_SCRIPT_PCI_CONFIG_WRITE_OPCODE, static_cast<EFI_BOOT_SCRIPT_WIDTH>(entry.Width),
                          entry.Address, &value);
  }
  support::gDriver.BootServices->CloseEvent(Event);
}

}  // namespace southbridge

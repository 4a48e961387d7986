// The host bridge's programmable attribute map registers for the legacy
// BIOS segments: without CSM platform support nothing needs memory there,
// so read and write access is turned off.
#include "northbridge.h"
#include "support/pool.h"
#include "support/pci_config.h"
#include "uefi/protocols/legacy_bios_platform.h"

namespace northbridge {
namespace {

// 0x80: the 0xF0000-0xFFFFF segment; 0x85 and 0x86: 0xE0000-0xEFFFF.
constexpr support::PCI_CFG_ADDRESS kLegacySegmentAttributeRegisters[] = {
    support::PciCfgAddress(0, 0, 0, 0x80),
    support::PciCfgAddress(0, 0, 0, 0x85),
    support::PciCfgAddress(0, 0, 0, 0x86),
};
constexpr UINT8 kNoAccess = 0;

}  // namespace

VOID CloseLegacySegmentsWithoutCsm() {
  VOID* interface = nullptr;
  if (!EFI_ERROR(support::BootServices()->LocateProtocol(&EFI_LEGACY_BIOS_PLATFORM_PROTOCOL_GUID, nullptr,
                                                               &interface)))
    return;
  for (support::PCI_CFG_ADDRESS reg : kLegacySegmentAttributeRegisters) support::PciCfgWrite8(reg, kNoAccess);
}

}  // namespace northbridge

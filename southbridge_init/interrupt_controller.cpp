// Start-up programming of the legacy interrupt controller and the
// installation of its protocol, with interrupts held off throughout.
#include "legacy_8259.h"
#include "southbridge.h"
#include "support/cpu.h"
#include "support/driver_support.h"

namespace southbridge {

VOID ProgramLegacyInterruptController(EFI_HANDLE ImageHandle) {
  BOOLEAN interrupts_were_enabled = support::ReadInterruptFlag();
  support::ClearInterruptFlag();
  gLegacy8259.SetVectorBase(&gLegacy8259, kStartupMasterBase, kStartupSlaveBase);
  UINT16 mask = kAllIrqsMasked;
  UINT16 edge_level = kAllIrqsEdge;
  gLegacy8259.SetMode(&gLegacy8259, Efi8259ProtectedMode, &mask, &edge_level);
  EFI_HANDLE handle = ImageHandle;
  EFI_STATUS status = support::gDriver.BootServices->InstallMultipleProtocolInterfaces(
      &handle, &EFI_LEGACY_8259_PROTOCOL_GUID, &gLegacy8259, nullptr);
  // After a failed installation interrupts stay off.
  if (!EFI_ERROR(status) && interrupts_were_enabled) support::SetInterruptFlag();
}

}  // namespace southbridge

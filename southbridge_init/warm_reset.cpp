// The warm-reset marker another boot phase leaves in "SbWarmResetVar": read
// once and deleted; when the hand-off says the boot wants a full
// configuration, the boot mode is lowered to assume no configuration change.
#include "southbridge.h"
#include "support/config_table.h"
#include "support/driver_support.h"
#include "uefi/hob.h"

namespace southbridge {
namespace {

constexpr EFI_GUID SB_WARM_RESET_VARIABLE_GUID = MakeGuid("B8CAFA84-4593-4AA9-AEF7-8E686EB07320");
constexpr const CHAR16* kWarmResetVariableName = u"SbWarmResetVar";
constexpr UINT32 SB_WARM_RESET_SIGNATURE = 0x49735752;
constexpr UINT32 kWarmResetDeleteAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

}  // namespace

VOID ConsumeWarmResetMarker() {
  EFI_RUNTIME_SERVICES* rt = support::gDriver.RuntimeServices;
  UINT32 marker = 0;
  UINTN size = sizeof marker;
  EFI_STATUS status = rt->GetVariable(kWarmResetVariableName, &SB_WARM_RESET_VARIABLE_GUID, nullptr, &size, &marker);
  // A variable shorter than the marker leaves bytes unread: no marker.
  if (EFI_ERROR(status) || size != sizeof marker || marker != SB_WARM_RESET_SIGNATURE) return;
  rt->SetVariable(kWarmResetVariableName, &SB_WARM_RESET_VARIABLE_GUID, kWarmResetDeleteAttributes, 0, nullptr);
  auto* phit = static_cast<EFI_HOB_HANDOFF_INFO_TABLE*>(
      support::FindConfigurationTable(support::gDriver.SystemTable, &EFI_HOB_LIST_GUID));
  if (phit != nullptr && phit->Header.HobType == EFI_HOB_TYPE_HANDOFF && phit->BootMode == BOOT_WITH_FULL_CONFIGURATION)
    phit->BootMode = BOOT_ASSUMING_NO_CONFIGURATION_CHANGES;
}

}  // namespace southbridge

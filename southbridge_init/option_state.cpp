// The option-state protocols: whether the option "Setup" gates may be used.
#include "southbridge.h"
#include "support/driver_support.h"
#include "uefi/global_variable.h"
#include "uefi/protocols/sb_option_state.h"

namespace southbridge {
namespace {

// "Setup" bytes that must both be 1 for the option to be allowed.
constexpr UINTN kOptionAllowedSetupPosition = 4203;

SB_OPTION_STATE gOptionState;

bool SecureBootEnabled() {
  UINT8 secure_boot = 0;
  UINTN size = sizeof secure_boot;
  EFI_STATUS status =
      support::gDriver.RuntimeServices->GetVariable(kSecureBootVariableName, &EFI_GLOBAL_VARIABLE, nullptr, &size, &secure_boot);
  return !EFI_ERROR(status) && size == sizeof secure_boot && secure_boot != 0;
}

// Allowed only when "Setup" holds both bytes and both are 1; a "Setup" that
// cannot be read (or is too short to hold them) blocks the option.
bool SetupAllowsOption() {
  UINT8 buffer[support::kSetupVariableSize];
  support::SETUP_IMAGE setup = support::ReadSetupVariable(support::gDriver.RuntimeServices, buffer);
  return setup.Holds(kOptionAllowedSetupPosition) && setup.Holds(kSataDeviceFlagOption.SetupPosition) &&
         setup.Bytes[kOptionAllowedSetupPosition] == 1 && setup.Bytes[kSataDeviceFlagOption.SetupPosition] == 1;
}

}  // namespace

VOID PublishOptionState() {
  if (gSouthbridge.SetupData == nullptr || SetupDataByte(*gSouthbridge.SetupData, kOptionGateEnable) != 1) return;
  bool blocked = SecureBootEnabled() || !SetupAllowsOption();
  EFI_BOOT_SERVICES* bs = support::gDriver.BootServices;
  gOptionState = {0, 1};
  if (blocked) {
    EFI_HANDLE blocked_handle = nullptr;
    bs->InstallProtocolInterface(&blocked_handle, &SB_OPTION_BLOCKED_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, nullptr);
    gOptionState = {1, 0};
  }
  EFI_HANDLE state_handle = nullptr;
  bs->InstallProtocolInterface(&state_handle, &SB_OPTION_STATE_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &gOptionState);
}

}  // namespace southbridge

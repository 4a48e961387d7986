// The setup fix-up: the option at "Setup" byte 2562 may not stay on while
// the option at byte 4203 is off.
#include "southbridge.h"
#include "support/driver_support.h"
#include "support/pool.h"

namespace southbridge {
namespace {

constexpr UINTN kOptionAllowedSetupPosition = 4203;

}  // namespace

VOID EFIAPI SetupFixupNotify(EFI_EVENT Event, VOID*) {
  EFI_RUNTIME_SERVICES* rt = support::gDriver.RuntimeServices;
  EFI_BOOT_SERVICES* bs = support::gDriver.BootServices;
  UINT32 attributes = 0;
  UINTN size = 0;
  EFI_STATUS status = rt->GetVariable(support::kSetupVariableName, &support::SETUP_VARIABLE_GUID, &attributes, &size,
                                      nullptr);
  UINT8* setup = nullptr;
  if (status == EFI_BUFFER_TOO_SMALL && size != 0) {
    setup = static_cast<UINT8*>(support::AllocateBootPool(size));
    UINTN read_size = size;
    if (setup != nullptr &&
        EFI_ERROR(rt->GetVariable(support::kSetupVariableName, &support::SETUP_VARIABLE_GUID, &attributes, &read_size,
                                  setup))) {
      bs->FreePool(setup);
      setup = nullptr;
    }
    size = read_size;
  }
  // Only an image that holds both bytes is looked at, and it is written back
  // with the size it was read with.
  if (setup != nullptr && size > kOptionAllowedSetupPosition && size > kSataDeviceFlagOption.SetupPosition &&
      setup[kOptionAllowedSetupPosition] == 0 && setup[kSataDeviceFlagOption.SetupPosition] == 1) {
    setup[kSataDeviceFlagOption.SetupPosition] = 0;
    rt->SetVariable(support::kSetupVariableName, &support::SETUP_VARIABLE_GUID, attributes, size, setup);
  }
  if (setup != nullptr) bs->FreePool(setup);
  bs->CloseEvent(Event);
}

}  // namespace southbridge

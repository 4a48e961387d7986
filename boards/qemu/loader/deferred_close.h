// U-Boot's EFI loader stops (it never returns) when a notification function
// closes its own event while U-Boot is signalling it: a ready-to-boot
// notification closing itself during the group's signal (acpi_manager's MP
// table), or a protocol-notify function closing itself during the
// installation that triggered it (northbridge_init's ACPI table
// notification when acpi_manager starts after it), or an exit-boot-services
// notification closing itself during ExitBootServices (southbridge_init).
// UEFI allows them. While the loader starts a driver or the kernel, or
// signals a group, it therefore routes CloseEvent through the boot services
// table to a stand-in that only notes the event, and closes the noted events once the call has returned (the
// kernel's StartImage returns only when it fails). An event a driver closes
// outside a notification then lives until its StartImage returns.
#pragma once

#include "uefi/system_table.h"

namespace qemu_loader {

// Call() with CloseEvent deferred as above; Call's status.
template <typename Call>
EFI_STATUS WithDeferredClose(Call&& Work);

void BeginDeferredClose();
void EndDeferredClose();

template <typename Call>
EFI_STATUS WithDeferredClose(Call&& Work) {
  BeginDeferredClose();
  const EFI_STATUS status = Work();
  EndDeferredClose();
  return status;
}

}  // namespace qemu_loader

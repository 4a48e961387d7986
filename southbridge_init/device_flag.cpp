// PCI_DEVICE_FLAG_PROTOCOL instances: the SATA controller's flag follows
// its setup option while the option gate is open.
#include "southbridge.h"
#include "support/driver_support.h"
#include "uefi/protocols/pci_device_flag.h"

namespace southbridge {
namespace {

// On a signal, takes the newly installed flag instance, asks its PCI I/O interface where the
// device sits, and writes the flag only for the SATA controller's address. The event stays open
// for later instances as long as the gate option is 1.
constexpr UINTN kSataBus = 0;
constexpr UINTN kSataDevice = 0x17;
constexpr UINTN kSataFunction = 0;

}  // namespace

VOID EFIAPI DeviceFlagNotify(EFI_EVENT Event, VOID*) {
  EFI_BOOT_SERVICES* bs = support::gDriver.BootServices;
  EFI_HANDLE handle = nullptr;
  UINTN size = sizeof handle;
  // ByRegisterNotify returns one new handle for the registration per call, so room for a single
  // handle is enough.
  if (EFI_ERROR(bs->LocateHandle(ByRegisterNotify, nullptr, gSouthbridge.DeviceFlagRegistration, &size, &handle)))
    return;
  PCI_DEVICE_FLAG_PROTOCOL* device_flag = nullptr;
  if (EFI_ERROR(bs->HandleProtocol(handle, &PCI_DEVICE_FLAG_PROTOCOL_GUID, reinterpret_cast<VOID**>(&device_flag))) ||
      device_flag == nullptr || device_flag->PciIo == nullptr)
    return;
  const SB_SETUP_DATA* setup = gSouthbridge.SetupData;
  if (setup == nullptr || SetupDataByte(*setup, kOptionGateEnable) != 1) {
    bs->CloseEvent(Event);  // no further instance is handled
    return;
  }
  UINTN segment = 0, bus = 0, device = 0, function = 0;
  EFI_PCI_IO_PROTOCOL* pci_io = device_flag->PciIo;
  if (EFI_ERROR(pci_io->GetLocation(pci_io, &segment, &bus, &device, &function))) return;
  // The segment is not compared. Option value 1 sets the flag; other values clear it.
  if (bus == kSataBus && device == kSataDevice && function == kSataFunction)
    device_flag->Flag = SetupDataByte(*setup, kSataDeviceFlagOption) == 1 ? 1 : 0;
}

}  // namespace southbridge

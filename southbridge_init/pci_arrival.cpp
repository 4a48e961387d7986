// PCI I/O arrivals: as the PCI bus driver installs EFI_PCI_IO_PROTOCOL for
// each function, the PCH's functions on bus 0 get their fixed programming.
// The watch ends by itself after the expected number of handled functions.
#include "raid_override.h"
#include "southbridge.h"
#include "support/pci_config.h"
#include "support/pool.h"

namespace southbridge {
namespace {

// Decremented once per handled arrival; the event closes when it reaches
// kLastCount, so 21 handled arrivals end the watch.
UINT64 HandledDeviceCountdown = 22;
constexpr UINT64 kLastCount = 1;

constexpr UINT8 kCommandRegister = 0x04;
constexpr UINT8 kCommandIoSpace = 0x01;
constexpr UINT8 kCommandMemorySpace = 0x02;
constexpr UINT8 kMemoryAndBusMaster = 0x06;

// Device 31 function 4: a memory BAR at 0x10 and an I/O BAR at 0x20.
constexpr UINT8 kDevice31 = 31;
constexpr UINT8 kFunction4 = 4;
constexpr UINT8 kFunction3 = 3;
constexpr support::PCI_CFG_ADDRESS kD31F4Command = support::PciCfgAddress(0, kDevice31, kFunction4, kCommandRegister);
constexpr support::PCI_CFG_ADDRESS kD31F4MemoryBar = support::PciCfgAddress(0, kDevice31, kFunction4, 0x10);
constexpr support::PCI_CFG_ADDRESS kD31F4IoBar = support::PciCfgAddress(0, kDevice31, kFunction4, 0x20);
constexpr UINT32 kMemoryBaseMask = 0xFFFFFFF0;
constexpr UINT16 kIoBaseMask = 0xFFC0;
static_assert(kD31F4Command == 0xFC004 && kD31F4MemoryBar == 0xFC010 && kD31F4IoBar == 0xFC020);

// Device 31 function 3: the option bit, bit 8 of the 16-bit register 0x54.
constexpr support::PCI_CFG_ADDRESS kD31F3Option = support::PciCfgAddress(0, kDevice31, kFunction3, 0x54);
constexpr UINT16 kD31F3OptionBit = 0x0100;
static_assert(support::PciCfgPortAddress(kD31F3Option) == 0x8000FB54);

constexpr UINT8 kSataDevice = 23;
constexpr UINT8 kAnyFunction = 0xFF;

enum class PCH_PROGRAMMING : UINT8 { DecodeEnables, OptionBit, MemoryAndBusMaster, RaidOverride, CountOnly };

// The handled PCH functions on bus 0.
struct HANDLED_DEVICE {
  UINT8 Device;
  UINT8 Function;  // kAnyFunction: every function of the device
  PCH_PROGRAMMING Programming;
};
constexpr HANDLED_DEVICE kHandledDevices[] = {
    {kDevice31, kFunction4, PCH_PROGRAMMING::DecodeEnables},
    {kDevice31, kFunction3, PCH_PROGRAMMING::OptionBit},
    {21, 0, PCH_PROGRAMMING::MemoryAndBusMaster},
    {21, 1, PCH_PROGRAMMING::MemoryAndBusMaster},
    {21, 2, PCH_PROGRAMMING::MemoryAndBusMaster},
    {21, 3, PCH_PROGRAMMING::MemoryAndBusMaster},
    {25, 1, PCH_PROGRAMMING::MemoryAndBusMaster},
    {25, 2, PCH_PROGRAMMING::MemoryAndBusMaster},
    {kSataDevice, 0, PCH_PROGRAMMING::RaidOverride},
    {27, kAnyFunction, PCH_PROGRAMMING::CountOnly},
    {28, kAnyFunction, PCH_PROGRAMMING::CountOnly},
    {29, kAnyFunction, PCH_PROGRAMMING::CountOnly},
};

const HANDLED_DEVICE* FindHandledDevice(UINTN Device, UINTN Function) {
  for (const HANDLED_DEVICE& d : kHandledDevices)
    if (d.Device == Device && (d.Function == kAnyFunction || d.Function == Function)) return &d;
  return nullptr;
}

// Memory decode once a memory base is assigned, I/O decode once an I/O base
// is, each only when not already on.
VOID EnableDevice31Function4Decode() {
  if ((support::PciCfgRead32(kD31F4MemoryBar) & kMemoryBaseMask) != 0 &&
      (support::PciCfgRead8(kD31F4Command) & kCommandMemorySpace) == 0)
    support::PciCfgOr8(kD31F4Command, kCommandMemorySpace);
  if ((support::PciCfgRead16(kD31F4IoBar) & kIoBaseMask) != 0 &&
      (support::PciCfgRead8(kD31F4Command) & kCommandIoSpace) == 0)
    support::PciCfgOr8(kD31F4Command, kCommandIoSpace);
}

VOID SetDevice31Function3Option() {
  if (gSouthbridge.SetupData == nullptr || SetupDataByte(*gSouthbridge.SetupData, kDevice31Function3Option) == 0)
    return;
  support::PciCfgOr16(kD31F3Option, kD31F3OptionBit);
}

VOID Program(const HANDLED_DEVICE& Device, UINTN Function, EFI_HANDLE Handle, EFI_PCI_IO_PROTOCOL* PciIo) {
  switch (Device.Programming) {
    case PCH_PROGRAMMING::DecodeEnables:
      EnableDevice31Function4Decode();
      break;
    case PCH_PROGRAMMING::OptionBit:
      SetDevice31Function3Option();
      break;
    case PCH_PROGRAMMING::MemoryAndBusMaster:
      support::PciCfgWrite8(support::PciCfgAddress(0, Device.Device, UINT8(Function), kCommandRegister),
                            kMemoryAndBusMaster);
      break;
    case PCH_PROGRAMMING::RaidOverride:
      OfferRaidDrivers(Handle, PciIo);
      break;
    case PCH_PROGRAMMING::CountOnly:
      break;
  }
}

}  // namespace

VOID EFIAPI PciIoArrivalNotify(EFI_EVENT Event, VOID*) {
  EFI_BOOT_SERVICES* bs = support::BootServices();
  EFI_HANDLE handle = nullptr;
  UINTN size = sizeof(handle);
  if (EFI_ERROR(bs->LocateHandle(ByRegisterNotify, nullptr, gSouthbridge.PciIoRegistration, &size, &handle))) return;
  EFI_PCI_IO_PROTOCOL* pciIo = nullptr;
  if (EFI_ERROR(bs->HandleProtocol(handle, &EFI_PCI_IO_PROTOCOL_GUID, reinterpret_cast<VOID**>(&pciIo)))) return;
  UINTN segment = 0, bus = 0, device = 0, function = 0;
  if (EFI_ERROR(pciIo->GetLocation(pciIo, &segment, &bus, &device, &function))) return;
  if (bus == 0) {
    if (const HANDLED_DEVICE* handled = FindHandledDevice(device, function)) {
      Program(*handled, function, handle, pciIo);
      --HandledDeviceCountdown;
    }
  }
  if (HandledDeviceCountdown == kLastCount) bs->CloseEvent(Event);
}

}  // namespace southbridge

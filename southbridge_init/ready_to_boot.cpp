// Ready to boot: the message to the embedded controller and the software SMI
// that tells the system-management firmware the OS is about to start.
#include "hw/seam.h"
#include "southbridge.h"
#include "support/driver_support.h"
#include "support/pool.h"
#include "uefi/protocols/ready_to_boot_message.h"

namespace southbridge {
namespace {

constexpr UINT16 kSoftwareSmiPort = 0xB2;
constexpr UINT8 kReadyToBootSmi = 0xBB;

struct __attribute__((packed)) READY_TO_BOOT_MESSAGE {
  UINT8 Command;      // 0x88
  UINT8 Subcommand;   // 0x06
  UINT16 Reserved;
  UINT16 Flag;        // 0x5A5A when the setup option asks for it
  UINT16 Reserved2;
};
static_assert(sizeof(READY_TO_BOOT_MESSAGE) == 8);
static_assert(offsetof(READY_TO_BOOT_MESSAGE, Flag) == 4);

constexpr UINT8 kMessageCommand = 0x88;
constexpr UINT8 kMessageSubcommand = 0x06;
constexpr UINT16 kMessageFlagSet = 0x5A5A;

// The flag from "Setup" as it reads now (not the start-up record); a
// temporary record that cannot be allocated leaves the flag clear.
bool ReadyToBootMessageFlagSet() {
  auto* record = static_cast<SB_SETUP_DATA*>(support::AllocateBootPool(sizeof(SB_SETUP_DATA)));
  if (record == nullptr) return false;
  ReadSouthbridgeSetupData(support::gDriver.RuntimeServices, record);
  bool set = SetupDataByte(*record, kReadyToBootMessageFlag) == 1;
  support::gDriver.BootServices->FreePool(record);
  return set;
}

}  // namespace

VOID EFIAPI ReadyToBootNotify(EFI_EVENT Event, VOID*) {
  EFI_BOOT_SERVICES* bs = support::gDriver.BootServices;
  READY_TO_BOOT_MESSAGE_PROTOCOL* messages = nullptr;
  if (!EFI_ERROR(bs->LocateProtocol(&READY_TO_BOOT_MESSAGE_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID**>(&messages))) &&
      messages != nullptr) {
    READY_TO_BOOT_MESSAGE message = {kMessageCommand, kMessageSubcommand, 0, 0, 0};
    if (ReadyToBootMessageFlagSet()) message.Flag = kMessageFlagSet;
    messages->SendMessage(&message, sizeof message);
  }
  hw::IoWrite8(kSoftwareSmiPort, kReadyToBootSmi);
  bs->CloseEvent(Event);
}

}  // namespace southbridge

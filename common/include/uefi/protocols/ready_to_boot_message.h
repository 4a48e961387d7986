// READY_TO_BOOT_MESSAGE_PROTOCOL: passes a short message to the embedded
// controller's firmware when the machine is about to boot. Only the send
// function at offset 32 is known here; it takes no interface argument.
#pragma once

#include "uefi/base.h"

constexpr EFI_GUID READY_TO_BOOT_MESSAGE_PROTOCOL_GUID = MakeGuid("5E90A50D-6955-4A49-9032-DA3812F8E8E5");

struct READY_TO_BOOT_MESSAGE_PROTOCOL {
  VOID* Reserved[4];
  EFI_STATUS(EFIAPI* SendMessage)(VOID* Message, UINTN Length);
};
static_assert(offsetof(READY_TO_BOOT_MESSAGE_PROTOCOL, SendMessage) == 32);
static_assert(sizeof(READY_TO_BOOT_MESSAGE_PROTOCOL) == 40);

/*
 * Records the messages that firmware sends through a one-function protocol, each with its caller
 * and the task priority level at that moment. The service finds its recorder through the live
 * platform, so InstallReadyToBootMessage keeps the object where FindReadyToBootMessages can look
 * it up.
 */
#include "dxesim/standins/ready_to_boot_message.h"

#include "dxesim/events.h"
#include "dxesim/handles.h"
#include "dxesim/standins/keep_alive.h"

namespace dxesim::standins {

// The embedded controller takes short messages only.
constexpr UINTN kLongestMessage = 256;

struct ReadyToBootMessageServices {
  // The function has no interface argument: the recorder is the platform's.
  static EFI_STATUS EFIAPI SendMessage(VOID* Message, UINTN Length) {
    ServiceCall call("READY_TO_BOOT_MESSAGE_PROTOCOL.SendMessage", __builtin_return_address(0));
    ReadyToBootMessages* self = FindReadyToBootMessages(call.platform);
    if (self == nullptr) {
      call.Fault("called after the protocol's stand-in is gone");
      return EFI_NOT_READY;
    }
    // The length is tested before the memory, so an overlong message is reported by its size
    // alone; exactly 256 bytes still pass.
    if (Length > kLongestMessage) {
      call.Fault("message of " + std::to_string(Length) + " bytes");
      return EFI_INVALID_PARAMETER;
    }
    // An empty message needs no buffer: with Length 0 even a null Message is recorded, as an empty
    // byte list.
    if (Length != 0 && !call.Usable(Message, Length, "Message")) return EFI_INVALID_PARAMETER;
    const auto* bytes = static_cast<const std::uint8_t*>(Message);
    // The bytes are copied, since the caller may reuse its buffer after the call.
    self->messages_.push_back({{bytes, bytes + Length}, call.caller, call.platform.events().CurrentTpl()});
    return EFI_SUCCESS;
  }
};

ReadyToBootMessages::ReadyToBootMessages() { protocol_.SendMessage = ReadyToBootMessageServices::SendMessage; }

ReadyToBootMessages& InstallReadyToBootMessage(Platform& platform) {
  auto& recorder = KeepFindable(platform, std::make_unique<ReadyToBootMessages>());
  platform.handles().Install(&recorder.handle_, READY_TO_BOOT_MESSAGE_PROTOCOL_GUID, recorder.protocol(), "platform");
  return recorder;
}

ReadyToBootMessages* FindReadyToBootMessages(Platform& platform) { return FindKept<ReadyToBootMessages>(platform); }

}  // namespace dxesim::standins

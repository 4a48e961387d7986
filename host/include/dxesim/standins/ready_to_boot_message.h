// Stand-in for the embedded-controller driver's
// READY_TO_BOOT_MESSAGE_PROTOCOL: records each message sent through it
// (its bytes, the sender, the TPL it was sent at).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dxesim/platform.h"
#include "uefi/protocols/ready_to_boot_message.h"

namespace dxesim::standins {

struct ReadyToBootMessage {
  std::vector<std::uint8_t> bytes;
  std::string by;
  EFI_TPL tpl;
};

class ReadyToBootMessages {
 public:
  ReadyToBootMessages();
  ReadyToBootMessages(const ReadyToBootMessages&) = delete;
  ReadyToBootMessages& operator=(const ReadyToBootMessages&) = delete;

  READY_TO_BOOT_MESSAGE_PROTOCOL* protocol() { return &protocol_; }
  const std::vector<ReadyToBootMessage>& messages() const { return messages_; }

 private:
  friend struct ReadyToBootMessageServices;
  friend ReadyToBootMessages& InstallReadyToBootMessage(Platform&);
  READY_TO_BOOT_MESSAGE_PROTOCOL protocol_{};
  EFI_HANDLE handle_ = nullptr;
  std::vector<ReadyToBootMessage> messages_;
};

// Installs the protocol on a new handle.
ReadyToBootMessages& InstallReadyToBootMessage(Platform& platform);
ReadyToBootMessages* FindReadyToBootMessages(Platform& platform);

}  // namespace dxesim::standins

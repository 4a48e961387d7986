// Stand-in for FRAME_BUFFER_CLEAR_QUERY_PROTOCOL: Query answers the status
// the board chose (an error: the frame buffer needs clearing) and records
// the request byte of each call.
#pragma once

#include <cstdint>
#include <vector>

#include "dxesim/platform.h"
#include "uefi/protocols/frame_buffer_clear_query.h"

namespace dxesim::standins {

class FrameBufferClearQuery {
 public:
  explicit FrameBufferClearQuery(EFI_STATUS answer);
  FrameBufferClearQuery(const FrameBufferClearQuery&) = delete;
  FrameBufferClearQuery& operator=(const FrameBufferClearQuery&) = delete;

  FRAME_BUFFER_CLEAR_QUERY_PROTOCOL* protocol() { return &instance_.protocol; }
  const std::vector<std::uint8_t>& requests() const { return requests_; }

 private:
  friend struct FrameBufferClearQueryServices;
  friend FrameBufferClearQuery& InstallFrameBufferClearQuery(Platform&, EFI_STATUS);
  struct Instance {
    FRAME_BUFFER_CLEAR_QUERY_PROTOCOL protocol;
    FrameBufferClearQuery* self;
  };
  Instance instance_{};
  EFI_HANDLE handle_ = nullptr;
  EFI_STATUS answer_;
  std::vector<std::uint8_t> requests_;
};

FrameBufferClearQuery& InstallFrameBufferClearQuery(Platform& platform, EFI_STATUS answer);

}  // namespace dxesim::standins

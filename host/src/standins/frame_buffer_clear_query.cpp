/*
 * Offers a protocol that answers each valid query with one preset status and logs the request
 * byte. The constructor ties the protocol to its owner through a back pointer, which the query
 * service follows once This has been found in the handle database.
 */
#include "dxesim/standins/frame_buffer_clear_query.h"

#include "dxesim/handles.h"
#include "dxesim/standins/keep_alive.h"

namespace dxesim::standins {

struct FrameBufferClearQueryServices {
  static EFI_STATUS EFIAPI Query(FRAME_BUFFER_CLEAR_QUERY_PROTOCOL* This, UINT8 Request) {
    ServiceCall call("FRAME_BUFFER_CLEAR_QUERY_PROTOCOL.Query", __builtin_return_address(0));
    // This must pass before the cast below, which relies on the protocol lying at the start of
    // Instance.
    if (This == nullptr || !call.platform.handles().HasInterface(FRAME_BUFFER_CLEAR_QUERY_PROTOCOL_GUID, This)) {
      call.Fault("This is not an installed FRAME_BUFFER_CLEAR_QUERY_PROTOCOL instance");
      return EFI_INVALID_PARAMETER;
    }
    FrameBufferClearQuery* self = reinterpret_cast<FrameBufferClearQuery::Instance*>(This)->self;
    // Logged regardless of the preset answer, so error answers leave a record as well. Rejected
    // calls do not.
    self->requests_.push_back(Request);
    return self->answer_;
  }
};

FrameBufferClearQuery::FrameBufferClearQuery(EFI_STATUS answer) : answer_(answer) {
  instance_.protocol.Query = &FrameBufferClearQueryServices::Query;
  instance_.self = this;
}

FrameBufferClearQuery& InstallFrameBufferClearQuery(Platform& platform, EFI_STATUS answer) {
  auto& query = KeepWithPlatform(platform, std::make_unique<FrameBufferClearQuery>(answer));
  platform.handles().Install(&query.handle_, FRAME_BUFFER_CLEAR_QUERY_PROTOCOL_GUID, query.protocol(), "platform");
  return query;
}

}  // namespace dxesim::standins

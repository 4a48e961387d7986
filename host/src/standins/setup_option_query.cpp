/*
 * Answers a setup option query with one fixed byte and counts the calls. The service function
 * takes no arguments, so a file-wide pointer, set by InstallSetupOptionQuery, tells it which
 * object serves.
 */
#include "dxesim/standins/setup_option_query.h"

#include "dxesim/handles.h"
#include "dxesim/standins/keep_alive.h"

namespace dxesim::standins {
namespace {

SetupOptionQuery* gServing = nullptr;

}  // namespace

struct SetupOptionQueryServices {
  static UINT8 EFIAPI QueryOption() {
    ServiceCall call("SETUP_OPTION_QUERY_PROTOCOL.QueryOption", __builtin_return_address(0));
    // The pointer alone is not enough: the protocol must also still be in the handle database, so
    // a call after an uninstall is a fault and returns 0.
    if (gServing == nullptr || !call.platform.handles().HasInterface(SETUP_OPTION_QUERY_PROTOCOL_GUID,
                                                                      gServing->protocol())) {
      call.Fault("no SETUP_OPTION_QUERY_PROTOCOL instance serves");
      return 0;
    }
    ++gServing->calls_;
    return gServing->answer_;
  }
};

SetupOptionQuery::SetupOptionQuery(std::uint8_t answer) : answer_(answer) {
  protocol_.QueryOption = &SetupOptionQueryServices::QueryOption;
}

SetupOptionQuery::~SetupOptionQuery() {
  // A later install may have taken over the pointer, and destroying the older object must not
  // clear it.
  if (gServing == this) gServing = nullptr;
}

SetupOptionQuery& InstallSetupOptionQuery(Platform& platform, std::uint8_t answer) {
  auto& query = KeepWithPlatform(platform, std::make_unique<SetupOptionQuery>(answer));
  gServing = &query;
  platform.handles().Install(&query.handle_, SETUP_OPTION_QUERY_PROTOCOL_GUID, query.protocol(), "platform");
  return query;
}

}  // namespace dxesim::standins

// Stand-in for SETUP_OPTION_QUERY_PROTOCOL: QueryOption answers the byte
// the board chose and counts its calls. The first member is not offered.
#pragma once

#include <cstdint>

#include "dxesim/platform.h"
#include "uefi/protocols/setup_option_query.h"

namespace dxesim::standins {

class SetupOptionQuery {
 public:
  explicit SetupOptionQuery(std::uint8_t answer);
  ~SetupOptionQuery();
  SetupOptionQuery(const SetupOptionQuery&) = delete;
  SetupOptionQuery& operator=(const SetupOptionQuery&) = delete;

  SETUP_OPTION_QUERY_PROTOCOL* protocol() { return &protocol_; }
  unsigned calls() const { return calls_; }

 private:
  friend struct SetupOptionQueryServices;
  friend SetupOptionQuery& InstallSetupOptionQuery(Platform&, std::uint8_t);
  SETUP_OPTION_QUERY_PROTOCOL protocol_{};
  EFI_HANDLE handle_ = nullptr;
  std::uint8_t answer_;
  unsigned calls_ = 0;
};

// Installs the protocol; QueryOption has no This, so one instance serves at
// a time (the latest installed).
SetupOptionQuery& InstallSetupOptionQuery(Platform& platform, std::uint8_t answer);

}  // namespace dxesim::standins

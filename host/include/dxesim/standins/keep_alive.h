// Lifetime of the stand-ins: a stand-in object (whose protocol interface the
// drivers keep pointers to) lives exactly as long as the platform it was
// installed on, which releases it before its firmware core.
#pragma once

#include <memory>

#include "dxesim/platform.h"

namespace dxesim::standins {

// Hands `object` to the platform and returns it.
template <typename T>
T& KeepWithPlatform(Platform& platform, std::unique_ptr<T> object) {
  return platform.Keep(std::shared_ptr<T>(std::move(object)));
}

}  // namespace dxesim::standins

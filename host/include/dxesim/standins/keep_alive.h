// Lifetime of the stand-ins: a stand-in object (whose protocol interface
// the drivers keep pointers to) belongs to the platform it was installed
// on. Only one platform lives at a time, so objects of an earlier platform
// are released when the next one installs a stand-in; their destructors
// never touch a platform.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "dxesim/platform.h"

namespace dxesim::standins {

namespace detail {
std::map<const Platform*, std::vector<std::shared_ptr<void>>>& KeptObjects();
}

// Keeps `object` until another platform installs a stand-in; returns it.
template <typename T>
T& KeepWithPlatform(Platform& platform, std::unique_ptr<T> object) {
  auto& kept = detail::KeptObjects();
  for (auto it = kept.begin(); it != kept.end();) it = it->first != &platform ? kept.erase(it) : std::next(it);
  T& result = *object;
  kept[&platform].push_back(std::shared_ptr<T>(std::move(object)));
  return result;
}

}  // namespace dxesim::standins

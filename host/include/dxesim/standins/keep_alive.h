// Lifetime of the stand-ins: a stand-in object (whose protocol interface the
// drivers keep pointers to) lives exactly as long as the platform it was
// installed on, which releases it before its firmware core.
#pragma once

#include <map>
#include <memory>

#include "dxesim/platform.h"

namespace dxesim::standins {

// Hands `object` to the platform and returns it.
template <typename T>
T& KeepWithPlatform(Platform& platform, std::unique_ptr<T> object) {
  return platform.Keep(std::shared_ptr<T>(std::move(object)));
}

namespace keep_alive_detail {
template <typename T>
std::map<const Platform*, std::weak_ptr<T>>& Findable() {
  static std::map<const Platform*, std::weak_ptr<T>> registry;
  return registry;
}
}  // namespace keep_alive_detail

// As KeepWithPlatform, for a stand-in the boot report or a test looks up
// again with FindKept: one per platform and type (a later one replaces it).
template <typename T>
T& KeepFindable(Platform& platform, std::unique_ptr<T> object) {
  std::shared_ptr<T> shared(std::move(object));
  keep_alive_detail::Findable<T>()[&platform] = shared;
  return platform.Keep(shared);
}

// The stand-in of this type kept with the platform, or null. A platform made
// later at the same address finds the old entry expired.
template <typename T>
T* FindKept(const Platform& platform) {
  auto& registry = keep_alive_detail::Findable<T>();
  auto it = registry.find(&platform);
  if (it == registry.end()) return nullptr;
  return it->second.lock().get();  // the platform holds the object
}

}  // namespace dxesim::standins

/*
 * Holds a process-wide table from platform address to the type-erased objects kept for it.
 */
#include "dxesim/standins/keep_alive.h"

namespace dxesim::standins::detail {

std::map<const Platform*, std::vector<std::shared_ptr<void>>>& KeptObjects() {
  static std::map<const Platform*, std::vector<std::shared_ptr<void>>> kept;
  return kept;
}

}  // namespace dxesim::standins::detail

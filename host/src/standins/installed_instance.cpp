/*
 * Validates an interface pointer by looking its address up in the handle database, recording a
 * distinct fault for null and for an unknown address.
 */
#include "installed_instance.h"

#include <string>

#include "dxesim/handles.h"

namespace dxesim::standins {

bool IsInstalledInstance(const ServiceCall& call, const void* This, const EFI_GUID& guid, const char* protocol) {
  if (This == nullptr) {
    call.Fault("This is NULL");
    return false;
  }
  if (!call.platform.handles().HasInterface(guid, This)) {
    call.Fault(std::string("This is not an installed ") + protocol + " instance");
    return false;
  }
  return true;
}

}  // namespace dxesim::standins

// The check every stand-in service makes of its This before reading through
// it: an interface the handle database holds for the protocol.
#pragma once

#include "dxesim/platform.h"
#include "uefi/base.h"

namespace dxesim::standins {

// Whether This is an installed interface of the protocol `guid` (named
// `protocol` in the fault); else records the fault "This is NULL" or "This
// is not an installed <protocol> instance" and returns false. This is never
// read through.
bool IsInstalledInstance(const ServiceCall& call, const void* This, const EFI_GUID& guid, const char* protocol);

}  // namespace dxesim::standins

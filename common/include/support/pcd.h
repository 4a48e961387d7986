// The platform configuration database protocol, found on first use.
#pragma once

#include "uefi/protocols/pcd.h"

namespace support {

// The PCD interface once found; null until then. Driver-wide.
extern PCD_PROTOCOL* gPcdProtocol;

// The PCD interface, or null when there is none (looked for again next time).
PCD_PROTOCOL* GetPcdProtocol();

}  // namespace support

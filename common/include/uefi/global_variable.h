// The vendor GUID of the variables the UEFI specification defines (UEFI
// 2.9, section 3.3 "Globally Defined Variables"), such as "SecureBoot".
#pragma once

#include "uefi/base.h"

constexpr EFI_GUID EFI_GLOBAL_VARIABLE = MakeGuid("8BE4DF61-93CA-11D2-AA0D-00E098032B8C");

// Variables the UEFI specification defines (UEFI 2.9, section 3.3 "Globally
// Defined Variables") under the vendor GUID EFI_GLOBAL_VARIABLE.
#pragma once

#include "uefi/base.h"

inline constexpr EFI_GUID EFI_GLOBAL_VARIABLE = MakeGuid("8BE4DF61-93CA-11D2-AA0D-00E098032B8C");

// One byte: 1 when the platform runs with Secure Boot enforced.
inline constexpr const CHAR16* kSecureBootVariableName = u"SecureBoot";

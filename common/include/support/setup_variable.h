// "Setup": the user's choices from the setup front end, a packed byte image
// that every driver reads at its own byte positions.
#pragma once

#include "uefi/system_table.h"

namespace support {

inline constexpr EFI_GUID SETUP_VARIABLE_GUID = MakeGuid("EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9");
inline constexpr const CHAR16* kSetupVariableName = u"Setup";

// The size of the image the setup front end writes, and the size every
// reader asks for.
inline constexpr UINTN kSetupVariableSize = 4219;

// A "Setup" image as read: Bytes is null when the variable could not be read;
// otherwise Size is the number of bytes the variable held (at most
// kSetupVariableSize). Positions at or past Size hold nothing and are never
// read.
struct SETUP_IMAGE {
  const UINT8* Bytes;
  UINTN Size;

  bool Holds(UINTN Position) const { return Bytes != nullptr && Position < Size; }
};

// Reads "Setup" into Buffer (kSetupVariableSize bytes). A variable larger than
// the buffer, a missing one or any other failure gives an image with null
// Bytes; a warning status counts as success.
SETUP_IMAGE ReadSetupVariable(EFI_RUNTIME_SERVICES* Services, UINT8 (&Buffer)[kSetupVariableSize]);

}  // namespace support

// FRAME_BUFFER_CLEAR_QUERY_PROTOCOL: tells whether the frame buffer still
// needs clearing. The clear goes ahead only when Query answers an error.
#pragma once

#include "uefi/base.h"

inline constexpr EFI_GUID FRAME_BUFFER_CLEAR_QUERY_PROTOCOL_GUID = MakeGuid("542D6248-4198-4960-9F59-2384646D63B4");

struct FRAME_BUFFER_CLEAR_QUERY_PROTOCOL;

using FRAME_BUFFER_CLEAR_QUERY = EFI_STATUS(EFIAPI*)(FRAME_BUFFER_CLEAR_QUERY_PROTOCOL* This, UINT8 Request);

struct FRAME_BUFFER_CLEAR_QUERY_PROTOCOL {
  FRAME_BUFFER_CLEAR_QUERY Query;
};
static_assert(sizeof(FRAME_BUFFER_CLEAR_QUERY_PROTOCOL) == 8);

// The request the north bridge asks with.
inline constexpr UINT8 kFrameBufferClearRequest = 3;

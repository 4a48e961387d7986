// Byte comparison.
#pragma once

#include "uefi/base.h"

namespace support {

// 0 when the Length bytes at A and B are equal, else A[i] - B[i] of the
// first unequal pair, both taken as signed 8-bit values. Reads no byte past
// Length on either side.
INTN CompareBytes(const VOID* A, const VOID* B, UINTN Length);

}  // namespace support

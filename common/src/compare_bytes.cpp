#include "support/compare.h"

namespace support {
namespace {

constexpr UINTN kWordSize = sizeof(UINT64);

INTN SignedDifference(UINT8 a, UINT8 b) { return INTN(INT8(a)) - INTN(INT8(b)); }

}  // namespace

INTN CompareBytes(const VOID* A, const VOID* B, UINTN Length) {
  const auto* a = static_cast<const UINT8*>(A);
  const auto* b = static_cast<const UINT8*>(B);
  UINTN i = 0;
  // When both buffers sit at the same offset within an 8-byte word, compare
  // singly up to the word boundary, then whole words while at least a word
  // is left; a word that differs is looked into byte by byte below.
  if ((reinterpret_cast<UINTN>(a) % kWordSize) == (reinterpret_cast<UINTN>(b) % kWordSize)) {
    while (i < Length && (reinterpret_cast<UINTN>(a + i) % kWordSize) != 0) {
      if (a[i] != b[i]) return SignedDifference(a[i], b[i]);
      ++i;
    }
    while (Length - i >= kWordSize) {
      UINT64 wa, wb;
      __builtin_memcpy(&wa, a + i, kWordSize);
      __builtin_memcpy(&wb, b + i, kWordSize);
      if (wa != wb) break;
      i += kWordSize;
    }
  }
  for (; i < Length; ++i)
    if (a[i] != b[i]) return SignedDifference(a[i], b[i]);
  return 0;
}

}  // namespace support

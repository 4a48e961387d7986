// The AML encoding (ACPI 6.3, section 20.2): the lead bytes and prefixes the
// readers and writers of AML recognise, the name-segment size, the PkgLength
// forms, and the one splitter of a NameString into its parts. The parser,
// the path lookup and the in-place patching of names all use these.
#pragma once

#include "uefi/base.h"

namespace aml {

// --- Lead bytes and prefixes (20.2.2 to 20.2.5) -------------------------------
constexpr UINT8 AML_ZERO_OP = 0x00;
constexpr UINT8 AML_ONE_OP = 0x01;
constexpr UINT8 AML_NAME_OP = 0x08;
constexpr UINT8 AML_BYTE_PREFIX = 0x0A;
constexpr UINT8 AML_WORD_PREFIX = 0x0B;
constexpr UINT8 AML_DWORD_PREFIX = 0x0C;
constexpr UINT8 AML_QWORD_PREFIX = 0x0E;
constexpr UINT8 AML_SCOPE_OP = 0x10;
constexpr UINT8 AML_DUAL_NAME_PREFIX = 0x2E;
constexpr UINT8 AML_MULTI_NAME_PREFIX = 0x2F;
constexpr UINT8 AML_EXT_OP_PREFIX = 0x5B;
constexpr UINT8 AML_ROOT_CHAR = '\\';
constexpr UINT8 AML_PARENT_PREFIX_CHAR = '^';
constexpr UINT8 AML_NULL_NAME = 0x00;
constexpr UINT8 AML_NAME_PAD_CHAR = '_';

static_assert(AML_ROOT_CHAR == 0x5C && AML_PARENT_PREFIX_CHAR == 0x5E && AML_NAME_PAD_CHAR == 0x5F);

// An extended opcode: AML_EXT_OP_PREFIX and its second byte.
constexpr UINTN kAmlExtendedOpcodeSize = 2;

// --- Names (20.2.2) -----------------------------------------------------------
constexpr UINTN kAmlNameSegSize = 4;
constexpr UINTN kAmlDualNameSegments = 2;
// MultiNamePrefix and the segment count byte after it.
constexpr UINTN kAmlMultiNamePrefixSize = 2;
// The most segments a MultiNamePrefix can count.
constexpr UINTN kAmlMaxNameSegments = 255;
// RootChar followed by NullName: the root itself.
constexpr UINTN kAmlRootNullNameSize = 2;

// --- PkgLength (20.2.4) -------------------------------------------------------
// Bits 7-6 of the lead byte count the bytes that follow (0 to 3). In the
// one-byte form bits 5-0 are the value; in the longer forms bits 3-0 are
// its low nibble and each following byte the next eight bits.
constexpr UINT8 kPkgLengthCountShift = 6;
constexpr UINT8 kPkgLengthShortMask = 0x3F;
constexpr UINT8 kPkgLengthLowNibble = 0x0F;
constexpr UINT32 kPkgLengthNibbleShift = 4;

// The parts of a NameString: an optional root or parent prefixes, then a
// NullName (no segment), one segment, or a dual or multi name prefix and its
// segments.
struct AmlNameParts {
  bool Rooted;
  UINTN ParentPrefixes;
  UINTN SegmentCount;
  const UINT8* Segments;  // SegmentCount segments of kAmlNameSegSize bytes
  UINTN Size;             // bytes of the whole NameString
};

// Splits the NameString at Aml by its prefixes and bounds alone: false when
// it does not fit in Available bytes. Segment characters are not judged here,
// nor is a NullName or a zero segment count ruled out (MeasureNameString
// applies those rules).
inline bool SplitNameString(const UINT8* Aml, UINTN Available, AmlNameParts* Parts) {
  if (Aml == nullptr || Available == 0) return false;
  UINTN n = 0;
  Parts->Rooted = Aml[0] == AML_ROOT_CHAR;
  if (Parts->Rooted) {
    n = 1;
  } else {
    while (n < Available && Aml[n] == AML_PARENT_PREFIX_CHAR) ++n;
  }
  Parts->ParentPrefixes = Parts->Rooted ? 0 : n;
  if (n >= Available) return false;
  UINTN count = 1;
  if (Aml[n] == AML_DUAL_NAME_PREFIX) {
    count = kAmlDualNameSegments;
    n += 1;
  } else if (Aml[n] == AML_MULTI_NAME_PREFIX) {
    if (n + 1 >= Available) return false;
    count = Aml[n + 1];
    n += kAmlMultiNamePrefixSize;
  } else if (Aml[n] == AML_NULL_NAME) {
    count = 0;
    n += 1;
  }
  if (count > (Available - n) / kAmlNameSegSize) return false;
  Parts->SegmentCount = count;
  Parts->Segments = Aml + n;
  Parts->Size = n + count * kAmlNameSegSize;
  return true;
}

}  // namespace aml

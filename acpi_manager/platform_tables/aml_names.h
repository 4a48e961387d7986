// In-place edits of named integers in AML: find a name segment anywhere in
// a byte range, recognise it as the name of a Name object, and overwrite
// the integer that object holds without re-encoding anything. They work on
// any DSDT and never read or write outside the range they are given.
#pragma once

#include "acpi/description_header.h"
#include "aml/aml_encoding.h"

namespace acpi_manager {

using aml::kAmlNameSegSize;

// The first position in Aml[0 .. Length) whose four bytes equal Name (1 to 4
// characters, padded with '_': "_S3" is sought as _S3_), or null. Positions
// need not be aligned to the AML structure; only positions whose four bytes
// lie inside the range are compared.
UINT8* FindAmlNameSeg(UINT8* Aml, const CHAR8* Name, UINTN Length);

// Offsets (from Aml) of a Name object's parts.
struct AML_NAME_OBJECT {
  UINTN NameOp;      // the NameOp byte
  UINTN NameString;  // the root or parent prefix if there is one, else the segment
  UINTN Data;        // the data object behind the name segment
};

// The first Name object named Name in the range: a segment found as above,
// optionally preceded by one '\' or '^', preceded by NameOp. EFI_NOT_FOUND
// when there is none.
EFI_STATUS FindAmlNameObject(UINT8* Aml, UINTN Length, const CHAR8* Name, AML_NAME_OBJECT* Object);

// Overwrites the integer held by the Name object Name: ZeroOp/OneOp take 0
// or 1 only; BytePrefix, WordPrefix, DWordPrefix and QWordPrefix take the
// value cut to their width. The encoding never changes size and the
// checksum is left to the caller. EFI_NOT_FOUND without such a Name;
// EFI_INVALID_PARAMETER for another data object, a value Zero/One cannot
// hold, or an integer that runs past the range.
EFI_STATUS SetAmlNameInteger(UINT8* Aml, UINTN Length, const CHAR8* Name, UINT64 Value);

// SetAmlNameInteger over a DSDT's AML (offset 36 to its Length).
// EFI_INVALID_PARAMETER for another signature or a Length shorter than the
// header.
EFI_STATUS SetDsdtNameInteger(EFI_ACPI_DESCRIPTION_HEADER* Table, const CHAR8* Name, UINT64 Value);

}  // namespace acpi_manager

// Name search and integer patching in AML byte streams.
#include "platform_tables/aml_names.h"

namespace acpi_manager {
namespace {

constexpr UINTN kBitsPerByte = 8;

struct IntegerEncoding {
  UINT8 Prefix;
  UINTN Width;  // bytes after the prefix
};

// A data object whose first byte is not listed here, such as a string, buffer or package, is
// refused by SetAmlNameInteger.
constexpr IntegerEncoding kIntegerEncodings[] = {
    {aml::AML_BYTE_PREFIX, sizeof(UINT8)},
    {aml::AML_WORD_PREFIX, sizeof(UINT16)},
    {aml::AML_DWORD_PREFIX, sizeof(UINT32)},
    {aml::AML_QWORD_PREFIX, sizeof(UINT64)},
};

}  // namespace

UINT8* FindAmlNameSeg(UINT8* Aml, const CHAR8* Name, UINTN Length) {
  UINT8 segment[kAmlNameSegSize];
  // Padding goes in first, so a short name keeps '_' in the places it does not fill. Characters
  // past the fourth are ignored and case is not changed.
  for (UINTN i = 0; i < kAmlNameSegSize; ++i) segment[i] = aml::AML_NAME_PAD_CHAR;
  for (UINTN i = 0; i < kAmlNameSegSize && Name[i] != '\0'; ++i) segment[i] = UINT8(Name[i]);

  if (Aml == nullptr || Length < kAmlNameSegSize) return nullptr;
  for (UINTN position = 0; position + kAmlNameSegSize <= Length; ++position) {
    if (Aml[position] == segment[0] && Aml[position + 1] == segment[1] && Aml[position + 2] == segment[2] &&
        Aml[position + 3] == segment[3])
      return Aml + position;
  }
  return nullptr;
}

EFI_STATUS FindAmlNameObject(UINT8* Aml, UINTN Length, const CHAR8* Name, AML_NAME_OBJECT* Object) {
  UINTN start = 0;
  while (start < Length) {
    const UINT8* found = FindAmlNameSeg(Aml + start, Name, Length - start);
    if (found == nullptr) return EFI_NOT_FOUND;
    // Measured from Aml, not from start, so the bytes before the segment can be examined even
    // where the search resumed right at it.
    const UINTN segment = UINTN(found - Aml);

    UINTN nameString = segment;
    if (segment > 0 && (Aml[segment - 1] == aml::AML_ROOT_CHAR || Aml[segment - 1] == aml::AML_PARENT_PREFIX_CHAR))
      nameString = segment - 1;
    aml::AmlNameParts parts;
    // NameOp must directly precede the name, which rules out mere references to it. For the bytes
    // 08 5C 5F 53 33 5F, "_S3" is found at 2, nameString is 1, NameOp 0 and Data 6.
    if (nameString > 0 && Aml[nameString - 1] == aml::AML_NAME_OP &&
        aml::SplitNameString(Aml + nameString, Length - nameString, &parts) && parts.SegmentCount == 1) {
      Object->NameOp = nameString - 1;
      Object->NameString = nameString;
      Object->Data = nameString + parts.Size;
      return EFI_SUCCESS;
    }
    start = segment + kAmlNameSegSize;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS SetAmlNameInteger(UINT8* Aml, UINTN Length, const CHAR8* Name, UINT64 Value) {
  AML_NAME_OBJECT object;
  EFI_STATUS status = FindAmlNameObject(Aml, Length, Name, &object);
  if (EFI_ERROR(status)) return status;
  // A name that ends the range leaves Data equal to Length, with no byte to read.
  if (object.Data >= Length) return EFI_INVALID_PARAMETER;

  UINT8* data = Aml + object.Data;
  // These opcodes are the value itself, with no bytes after them to hold a larger one.
  if (data[0] == aml::AML_ZERO_OP || data[0] == aml::AML_ONE_OP) {
    if (Value != 0 && Value != 1) return EFI_INVALID_PARAMETER;
    data[0] = Value == 0 ? aml::AML_ZERO_OP : aml::AML_ONE_OP;
    return EFI_SUCCESS;
  }
  for (const IntegerEncoding& encoding : kIntegerEncodings) {
    if (data[0] != encoding.Prefix) continue;
    // Data is below Length here, so the subtraction cannot wrap. Checking before the loop means a
    // refused integer is left untouched.
    if (Length - object.Data - 1 < encoding.Width) return EFI_INVALID_PARAMETER;
    // Low byte first: 0x1234 becomes 34 12 in a word and 34 in a byte, while wider encodings get
    // zeros above.
    for (UINTN i = 0; i < encoding.Width; ++i) data[1 + i] = UINT8(Value >> (kBitsPerByte * i));
    return EFI_SUCCESS;
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS SetDsdtNameInteger(EFI_ACPI_DESCRIPTION_HEADER* Table, const CHAR8* Name, UINT64 Value) {
  if (Table == nullptr || !IsTable<EFI_ACPI_DIFFERENTIATED_SYSTEM_DESCRIPTION_TABLE>(Table)) return EFI_INVALID_PARAMETER;
  // Without this check the unsigned subtraction below would wrap to a huge range.
  if (Table->Length < sizeof(EFI_ACPI_DESCRIPTION_HEADER)) return EFI_INVALID_PARAMETER;
  return SetAmlNameInteger(reinterpret_cast<UINT8*>(Table) + sizeof(EFI_ACPI_DESCRIPTION_HEADER),
                           Table->Length - sizeof(EFI_ACPI_DESCRIPTION_HEADER), Name, Value);
}

}  // namespace acpi_manager

#include "aml/aml_parser.h"

namespace aml {
namespace {

bool IsLeadNameChar(UINT8 c) { return c == '_' || (c >= 'A' && c <= 'Z'); }
bool IsNameChar(UINT8 c) { return IsLeadNameChar(c) || (c >= '0' && c <= '9'); }

UINTN OpcodeSize(const UINT8* p) { return p[0] == AML_EXT_OP_PREFIX ? kAmlExtendedOpcodeSize : 1; }

EFI_STATUS ParseOptionsAtDepth(const AmlOpcodeRow* row, const UINT8* p, UINTN available, UINT32 index,
                               EFI_ACPI_DATA_TYPE* type, const UINT8** data, UINTN* size, UINT32 depth);

EFI_STATUS ReadOptionAtDepth(const AmlOpcodeRow* row, const UINT8* p, UINTN available, UINT32 index,
                             EFI_ACPI_DATA_TYPE* type, const UINT8** data, UINTN* size, UINT32 depth) {
  if (index == 0 || index > row->ArgCount || index > kAmlMaxArgs) return EFI_INVALID_PARAMETER;
  UINT32 kind = row->ArgKinds[index - 1];
  bool report = type != nullptr && data != nullptr;
  if (report) {
    *type = AmlArgKindDataType(kind);
    *data = p;
  }
  UINTN option_size = 0;
  switch (kind) {
    case ArgByte: option_size = sizeof(UINT8); break;
    case ArgWord: option_size = sizeof(UINT16); break;
    case ArgDWord: option_size = sizeof(UINT32); break;
    case ArgQWord: option_size = sizeof(UINT64); break;
    case ArgAsciiString: {
      UINTN n = 0;
      while (n < available && p[n] != 0) ++n;
      if (n == available) return EFI_INVALID_PARAMETER;  // no terminating 0 in reach
      option_size = n + 1;
      break;
    }
    case ArgNameString:
      if (MeasureNameString(p, available, &option_size) != EFI_SUCCESS) return EFI_INVALID_PARAMETER;
      break;
    case ArgTermObject: {
      const AmlOpcodeRow* embedded = LookupAmlOpcode(p, available);
      if (embedded == nullptr) return EFI_INVALID_PARAMETER;
      if ((embedded->Attributes & NameLead) != 0) {
        if (report) *type = EFI_ACPI_DATA_TYPE_NAME_STRING;
        if (MeasureNameString(p, available, &option_size) != EFI_SUCCESS) return EFI_INVALID_PARAMETER;
      } else {
        if (depth >= kAmlMaxNesting) return EFI_INVALID_PARAMETER;
        if (ParseOptionsAtDepth(embedded, p, available, kAmlWholeObject, nullptr, nullptr, &option_size,
                                depth + 1) != EFI_SUCCESS) {
          return EFI_INVALID_PARAMETER;
        }
      }
      if (option_size == 0) return EFI_INVALID_PARAMETER;
      break;
    }
    default:
      return EFI_INVALID_PARAMETER;
  }
  if (option_size > available) return EFI_INVALID_PARAMETER;
  *size = option_size;
  return EFI_SUCCESS;
}

EFI_STATUS ParseOptionsAtDepth(const AmlOpcodeRow* row, const UINT8* p, UINTN available, UINT32 index,
                               EFI_ACPI_DATA_TYPE* type, const UINT8** data, UINTN* size, UINT32 depth) {
  if (row == nullptr || p == nullptr || size == nullptr || available == 0) return EFI_INVALID_PARAMETER;
  bool whole = index == kAmlWholeObject;
  if (!whole && (type == nullptr || data == nullptr)) return EFI_INVALID_PARAMETER;
  if ((row->Attributes & NameLead) != 0) {
    if (!whole) return EFI_INVALID_PARAMETER;
    return MeasureNameString(p, available, size);
  }
  UINTN opcode_size = OpcodeSize(p);
  if (opcode_size > available) return EFI_INVALID_PARAMETER;
  if (!whole) {
    *type = EFI_ACPI_DATA_TYPE_OPCODE;
    *data = p;
  }
  if (index == 0) {
    *size = opcode_size;
    return EFI_SUCCESS;
  }

  UINTN extent;
  UINTN options;
  if ((row->Attributes & PkgLengthFollows) != 0) {
    UINT32 package_length = 0;
    UINTN encoding = DecodePkgLength(p + opcode_size, available - opcode_size, &package_length);
    if (encoding == 0) return EFI_INVALID_PARAMETER;
    extent = opcode_size + package_length;
    if (extent > available) return EFI_INVALID_PARAMETER;
    options = opcode_size + encoding;
    // The package must at least hold its own length bytes.
    if (options > extent) return EFI_INVALID_PARAMETER;
  } else {
    extent = available;
    options = opcode_size;
  }

  UINTN position = options;
  UINT32 i = 1;
  for (; i <= row->ArgCount && i <= index && position < extent; ++i) {
    EFI_ACPI_DATA_TYPE option_type;
    const UINT8* option_data;
    UINTN option_size = 0;
    bool asked = i == index;
    if (ReadOptionAtDepth(row, p + position, extent - position, i, asked ? &option_type : nullptr,
                          asked ? &option_data : nullptr, &option_size, depth) != EFI_SUCCESS) {
      return EFI_INVALID_PARAMETER;
    }
    if (asked) {
      *type = option_type;
      *data = option_data;
      *size = option_size;
      return EFI_SUCCESS;
    }
    position += option_size;
  }
  // Not found: the object ended before the option asked for. A whole-size
  // answer also needs every fixed option: an object cut short is malformed.
  if (!whole || i <= row->ArgCount || position > extent) return EFI_INVALID_PARAMETER;
  *size = (row->Attributes & PkgLengthFollows) != 0 ? extent : position;
  return EFI_SUCCESS;
}

}  // namespace

UINTN DecodePkgLength(const UINT8* p, UINTN available, UINT32* value) {
  if (p == nullptr || value == nullptr || available == 0) return 0;
  UINT8 lead = p[0];
  UINTN follows = lead >> kPkgLengthCountShift;
  if (follows + 1 > available) return 0;
  if (follows == 0) {
    *value = lead & kPkgLengthShortMask;
    return 1;
  }
  UINT32 high = 0;
  for (UINTN i = follows; i >= 1; --i) high = (high << 8) | p[i];
  *value = (high << kPkgLengthNibbleShift) | (lead & kPkgLengthLowNibble);
  return follows + 1;
}

EFI_STATUS MeasureNameString(const UINT8* p, UINTN available, UINTN* size) {
  if (p == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  AmlNameParts parts;
  if (!SplitNameString(p, available, &parts)) return EFI_INVALID_PARAMETER;
  const UINT8 lead = p[parts.Rooted ? 1 : parts.ParentPrefixes];
  if (lead == AML_NULL_NAME) {
    // Only the root itself may stand with no segment.
    if (!parts.Rooted) return EFI_INVALID_PARAMETER;
  } else if (parts.SegmentCount == 0) {
    return EFI_INVALID_PARAMETER;  // a MultiNamePrefix counting no segment
  }
  for (UINTN s = 0; s < parts.SegmentCount; ++s) {
    const UINT8* segment = parts.Segments + s * kAmlNameSegSize;
    if (!IsLeadNameChar(segment[0])) return EFI_INVALID_PARAMETER;
    for (UINTN c = 1; c < kAmlNameSegSize; ++c) {
      if (!IsNameChar(segment[c])) return EFI_INVALID_PARAMETER;
    }
  }
  *size = parts.Size;
  return EFI_SUCCESS;
}

EFI_STATUS ParseAmlOptions(const AmlOpcodeRow* row, const UINT8* p, UINTN available, UINT32 index,
                           EFI_ACPI_DATA_TYPE* type, const UINT8** data, UINTN* size) {
  return ParseOptionsAtDepth(row, p, available, index, type, data, size, 0);
}

EFI_STATUS ReadAmlOption(const AmlOpcodeRow* row, const UINT8* p, UINTN available, UINT32 index,
                         EFI_ACPI_DATA_TYPE* type, const UINT8** data, UINTN* size) {
  if (row == nullptr || p == nullptr || size == nullptr || available == 0) return EFI_INVALID_PARAMETER;
  return ReadOptionAtDepth(row, p, available, index, type, data, size, 0);
}

EFI_STATUS OpenAmlObject(const UINT8* p, const UINT8* end, AmlObject* object) {
  if (p == nullptr || end == nullptr || object == nullptr || p >= end) return EFI_INVALID_PARAMETER;
  UINTN available = static_cast<UINTN>(end - p);
  const AmlOpcodeRow* row = LookupAmlOpcode(p, available);
  if (row == nullptr || (row->Attributes & NameLead) != 0) return EFI_INVALID_PARAMETER;
  UINTN size = 0;
  if (ParseAmlOptions(row, p, available, kAmlWholeObject, nullptr, nullptr, &size) != EFI_SUCCESS || size == 0) {
    return EFI_INVALID_PARAMETER;
  }
  *object = AmlObject{p, size, row};
  return EFI_SUCCESS;
}

EFI_STATUS GetTermListStart(const AmlObject& object, const UINT8** start) {
  if (object.Start == nullptr || object.Row == nullptr || start == nullptr) return EFI_INVALID_PARAMETER;
  const AmlOpcodeRow* row = object.Row;
  EFI_ACPI_DATA_TYPE type;
  const UINT8* data;
  UINTN size = 0;
  if (ParseAmlOptions(row, object.Start, object.Size, row->ArgCount, &type, &data, &size) != EFI_SUCCESS) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT8* list = data + size;
  if (row->ArgCount == 0 && (row->Attributes & PkgLengthFollows) != 0) {
    UINT32 package_length = 0;
    UINTN used = static_cast<UINTN>(list - object.Start);
    UINTN encoding = DecodePkgLength(list, object.Size - used, &package_length);
    if (encoding == 0) return EFI_INVALID_PARAMETER;
    list += encoding;
  }
  if (list > object.Start + object.Size) return EFI_INVALID_PARAMETER;
  *start = list;
  return EFI_SUCCESS;
}

EFI_STATUS FindNextAmlObject(const UINT8* container, UINTN size, const UINT8* position, const UINT8** next) {
  if (container == nullptr || position == nullptr || next == nullptr) return EFI_INVALID_PARAMETER;
  const UINT8* end = container + size;
  if (position < container || position > end) return EFI_INVALID_PARAMETER;
  while (position < end) {
    UINTN available = static_cast<UINTN>(end - position);
    const AmlOpcodeRow* row = LookupAmlOpcode(position, available);
    if (row == nullptr) return EFI_INVALID_PARAMETER;
    if ((row->Attributes & NameLead) == 0) {
      *next = position;
      return EFI_SUCCESS;
    }
    UINTN name_size = 0;
    if (MeasureNameString(position, available, &name_size) != EFI_SUCCESS || name_size == 0) {
      return EFI_INVALID_PARAMETER;
    }
    position += name_size;
  }
  *next = nullptr;
  return EFI_SUCCESS;
}

EFI_STATUS LocateAmlStop(const UINT8* position, const UINT8* end, AmlStop* stop) {
  if (position == nullptr || end == nullptr || stop == nullptr || position > end) return EFI_INVALID_PARAMETER;
  while (position < end) {
    const UINTN available = static_cast<UINTN>(end - position);
    const AmlOpcodeRow* row = LookupAmlOpcode(position, available);
    if (row != nullptr && (row->Attributes & NameLead) != 0) {
      UINTN nameSize = 0;
      if (MeasureNameString(position, available, &nameSize) != EFI_SUCCESS) break;
      position += nameSize;
      continue;
    }
    AmlObject object{};
    if (row != nullptr && OpenAmlObject(position, end, &object) == EFI_SUCCESS) return EFI_NOT_FOUND;
    break;
  }
  if (position >= end) return EFI_NOT_FOUND;
  *stop = AmlStop{position, LookupAmlOpcode(position, static_cast<UINTN>(end - position))};
  return EFI_SUCCESS;
}

EFI_STATUS FindNextChild(const AmlObject& parent, const AmlObject* previous, const UINT8** next) {
  if (parent.Start == nullptr || parent.Row == nullptr || next == nullptr) return EFI_INVALID_PARAMETER;
  const UINT8* parent_end = parent.Start + parent.Size;
  const UINT8* current = parent.Start;
  const UINT8* current_end = nullptr;
  if (previous != nullptr) {
    if (previous->Start == nullptr || previous->Start < parent.Start || previous->Start >= parent_end ||
        previous->Size > static_cast<UINTN>(parent_end - previous->Start)) {
      return EFI_INVALID_PARAMETER;
    }
    current = previous->Start;
    current_end = previous->Start + previous->Size;
  }
  const AmlOpcodeRow* row = parent.Row;
  const UINT8* list = nullptr;
  if ((row->Attributes & HasTermList) != 0) {
    if (GetTermListStart(parent, &list) != EFI_SUCCESS) return EFI_INVALID_PARAMETER;
    // Past the options already: the next child is the next object of the
    // term list (every option ends before the list starts).
    if (current >= list) {
      if (current_end != nullptr && current_end < parent_end) {
        return FindNextAmlObject(parent.Start, parent.Size, current_end, next);
      }
      *next = nullptr;
      return EFI_SUCCESS;
    }
  }
  for (UINT32 i = 1; i <= row->ArgCount; ++i) {
    EFI_ACPI_DATA_TYPE type;
    const UINT8* data;
    UINTN size = 0;
    if (ParseAmlOptions(row, parent.Start, parent.Size, i, &type, &data, &size) != EFI_SUCCESS) {
      return EFI_INVALID_PARAMETER;
    }
    if (type == EFI_ACPI_DATA_TYPE_NONE) break;
    if (type == EFI_ACPI_DATA_TYPE_CHILD && data > current) {
      *next = data;
      return EFI_SUCCESS;
    }
  }
  if (list != nullptr) return FindNextAmlObject(parent.Start, parent.Size, list, next);
  *next = nullptr;
  return EFI_SUCCESS;
}

}  // namespace aml

#include "aml/aml_parser.h"

namespace aml {
namespace {

bool IsLeadNameChar(UINT8 C) { return C == '_' || (C >= 'A' && C <= 'Z'); }
bool IsNameChar(UINT8 C) { return IsLeadNameChar(C) || (C >= '0' && C <= '9'); }

UINTN OpcodeSize(const UINT8* Aml) { return Aml[0] == AML_EXT_OP_PREFIX ? kAmlExtendedOpcodeSize : 1; }

// How a measurement goes: the depth it is at, the extent cache it may use
// (or null) and, out, the most levels of embedded objects it went through
// below the object it measures (0: the object embeds no opcode object).
struct Measuring {
  UINT32 Depth;
  AmlExtentCache* Cache;
  UINT32 Height;
};

EFI_STATUS ParseOptionsAtDepth(const AmlOpcodeRow* Row, const UINT8* Aml, UINTN Available, UINT32 Index,
                               EFI_ACPI_DATA_TYPE* Type, const UINT8** Data, UINTN* Size, Measuring* How);

AmlExtent* ExtentSlot(AmlExtentCache* Cache, const UINT8* Aml) {
  return &Cache->Slots[reinterpret_cast<UINTN>(Aml) % kAmlExtentCacheSlots];
}

// The whole size of the object embedded at Aml, measured one level below
// How->Depth: from the cache when it holds the object and its nesting still
// fits under the cap from there, else measured (and kept when it embeds
// anything, since only those cost more than their own options to measure).
bool MeasureEmbedded(const AmlOpcodeRow* Row, const UINT8* Aml, UINTN Available, Measuring* How, UINTN* Size) {
  const UINT32 depth = How->Depth + 1;
  AmlExtent* slot = How->Cache != nullptr ? ExtentSlot(How->Cache, Aml) : nullptr;
  if (slot != nullptr && slot->Start == Aml && slot->Size <= Available && depth + slot->Height <= kAmlMaxNesting) {
    *Size = slot->Size;
    How->Height = slot->Height + 1;
    return true;
  }
  Measuring inner{depth, How->Cache, 0};
  if (ParseOptionsAtDepth(Row, Aml, Available, kAmlWholeObject, nullptr, nullptr, Size, &inner) != EFI_SUCCESS) {
    return false;
  }
  if (slot != nullptr && inner.Height != 0) *slot = AmlExtent{Aml, *Size, inner.Height};
  How->Height = inner.Height + 1;
  return true;
}

// The object's extent (its PkgLength's reach, or everything available when it
// has none) and where its fixed options start; false when the PkgLength is
// malformed, overruns Available, or does not hold its own bytes.
bool MeasureExtent(const AmlOpcodeRow* Row, const UINT8* Aml, UINTN Available, UINTN OpcodeSize, UINTN* Extent,
                   UINTN* Options) {
  if ((Row->Attributes & PkgLengthFollows) == 0) {
    *Extent = Available;
    *Options = OpcodeSize;
    return true;
  }
  UINT32 packageLength = 0;
  UINTN encoding = DecodePkgLength(Aml + OpcodeSize, Available - OpcodeSize, &packageLength);
  if (encoding == 0) return false;
  *Extent = OpcodeSize + packageLength;
  *Options = OpcodeSize + encoding;
  return *Extent <= Available && *Options <= *Extent;
}

// One option; How->Height gets the levels of embedded objects it holds.
EFI_STATUS ReadOptionAtDepth(const AmlOpcodeRow* Row, const UINT8* Aml, UINTN Available, UINT32 Index,
                             EFI_ACPI_DATA_TYPE* Type, const UINT8** Data, UINTN* Size, Measuring* How) {
  if (Index == 0 || Index > Row->ArgCount || Index > kAmlMaxArgs) return EFI_INVALID_PARAMETER;
  UINT32 kind = Row->ArgKinds[Index - 1];
  bool report = Type != nullptr && Data != nullptr;
  if (report) {
    *Type = AmlArgKindDataType(kind);
    *Data = Aml;
  }
  UINTN optionSize = 0;
  How->Height = 0;
  switch (kind) {
    case ArgByte: optionSize = sizeof(UINT8); break;
    case ArgWord: optionSize = sizeof(UINT16); break;
    case ArgDWord: optionSize = sizeof(UINT32); break;
    case ArgQWord: optionSize = sizeof(UINT64); break;
    case ArgAsciiString: {
      UINTN n = 0;
      while (n < Available && Aml[n] != 0) ++n;
      if (n == Available) return EFI_INVALID_PARAMETER;  // no terminating 0 in reach
      optionSize = n + 1;
      break;
    }
    case ArgNameString:
      if (MeasureNameString(Aml, Available, &optionSize) != EFI_SUCCESS) return EFI_INVALID_PARAMETER;
      break;
    case ArgTermObject: {
      const AmlOpcodeRow* embedded = LookupAmlOpcode(Aml, Available);
      if (embedded == nullptr) return EFI_INVALID_PARAMETER;
      if ((embedded->Attributes & NameLead) != 0) {
        if (report) *Type = EFI_ACPI_DATA_TYPE_NAME_STRING;
        if (MeasureNameString(Aml, Available, &optionSize) != EFI_SUCCESS) return EFI_INVALID_PARAMETER;
      } else {
        if (How->Depth >= kAmlMaxNesting) return EFI_INVALID_PARAMETER;
        if (!MeasureEmbedded(embedded, Aml, Available, How, &optionSize)) return EFI_INVALID_PARAMETER;
      }
      if (optionSize == 0) return EFI_INVALID_PARAMETER;
      break;
    }
    default:
      return EFI_INVALID_PARAMETER;
  }
  if (optionSize > Available) return EFI_INVALID_PARAMETER;
  *Size = optionSize;
  return EFI_SUCCESS;
}

EFI_STATUS ParseOptionsAtDepth(const AmlOpcodeRow* Row, const UINT8* Aml, UINTN Available, UINT32 Index,
                               EFI_ACPI_DATA_TYPE* Type, const UINT8** Data, UINTN* Size, Measuring* How) {
  How->Height = 0;
  if (Row == nullptr || Aml == nullptr || Size == nullptr || Available == 0) return EFI_INVALID_PARAMETER;
  bool whole = Index == kAmlWholeObject;
  if (!whole && (Type == nullptr || Data == nullptr)) return EFI_INVALID_PARAMETER;
  if ((Row->Attributes & NameLead) != 0) {
    if (!whole) return EFI_INVALID_PARAMETER;
    return MeasureNameString(Aml, Available, Size);
  }
  UINTN opcodeSize = OpcodeSize(Aml);
  if (opcodeSize > Available) return EFI_INVALID_PARAMETER;
  if (!whole) {
    *Type = EFI_ACPI_DATA_TYPE_OPCODE;
    *Data = Aml;
  }
  if (Index == 0) {
    *Size = opcodeSize;
    return EFI_SUCCESS;
  }

  UINTN extent;
  UINTN options;
  if (!MeasureExtent(Row, Aml, Available, opcodeSize, &extent, &options)) return EFI_INVALID_PARAMETER;

  UINTN position = options;
  UINT32 i = 1;
  for (; i <= Row->ArgCount && i <= Index && position < extent; ++i) {
    EFI_ACPI_DATA_TYPE optionType;
    const UINT8* optionData;
    UINTN optionSize = 0;
    bool asked = i == Index;
    Measuring option{How->Depth, How->Cache, 0};
    if (ReadOptionAtDepth(Row, Aml + position, extent - position, i, asked ? &optionType : nullptr,
                          asked ? &optionData : nullptr, &optionSize, &option) != EFI_SUCCESS) {
      return EFI_INVALID_PARAMETER;
    }
    if (option.Height > How->Height) How->Height = option.Height;
    if (asked) {
      *Type = optionType;
      *Data = optionData;
      *Size = optionSize;
      return EFI_SUCCESS;
    }
    position += optionSize;
  }
  // Not found: the object ended before the option asked for. A whole-size
  // answer also needs every fixed option: an object cut short is malformed.
  if (!whole || i <= Row->ArgCount || position > extent) return EFI_INVALID_PARAMETER;
  *Size = (Row->Attributes & PkgLengthFollows) != 0 ? extent : position;
  return EFI_SUCCESS;
}

}  // namespace

UINTN DecodePkgLength(const UINT8* Aml, UINTN Available, UINT32* Value) {
  if (Aml == nullptr || Value == nullptr || Available == 0) return 0;
  UINT8 lead = Aml[0];
  UINTN follows = lead >> kPkgLengthCountShift;
  if (follows + 1 > Available) return 0;
  if (follows == 0) {
    *Value = lead & kPkgLengthShortMask;
    return 1;
  }
  UINT32 high = 0;
  for (UINTN i = follows; i >= 1; --i) high = (high << 8) | Aml[i];
  *Value = (high << kPkgLengthNibbleShift) | (lead & kPkgLengthLowNibble);
  return follows + 1;
}

EFI_STATUS MeasureNameString(const UINT8* Aml, UINTN Available, UINTN* Size) {
  if (Aml == nullptr || Size == nullptr) return EFI_INVALID_PARAMETER;
  AmlNameParts parts;
  if (!SplitNameString(Aml, Available, &parts)) return EFI_INVALID_PARAMETER;
  const UINT8 lead = Aml[parts.Rooted ? 1 : parts.ParentPrefixes];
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
  *Size = parts.Size;
  return EFI_SUCCESS;
}

EFI_STATUS ParseAmlOptions(const AmlOpcodeRow* Row, const UINT8* Aml, UINTN Available, UINT32 Index,
                           EFI_ACPI_DATA_TYPE* Type, const UINT8** Data, UINTN* Size) {
  Measuring how{0, nullptr, 0};
  return ParseOptionsAtDepth(Row, Aml, Available, Index, Type, Data, Size, &how);
}

EFI_STATUS ReadAmlOption(const AmlOpcodeRow* Row, const UINT8* Aml, UINTN Available, UINT32 Index,
                         EFI_ACPI_DATA_TYPE* Type, const UINT8** Data, UINTN* Size) {
  if (Row == nullptr || Aml == nullptr || Size == nullptr || Available == 0) return EFI_INVALID_PARAMETER;
  Measuring how{0, nullptr, 0};
  return ReadOptionAtDepth(Row, Aml, Available, Index, Type, Data, Size, &how);
}

EFI_STATUS OpenAmlObject(const UINT8* Aml, const UINT8* End, AmlObject* Object) {
  if (Aml == nullptr || End == nullptr || Object == nullptr || Aml >= End) return EFI_INVALID_PARAMETER;
  UINTN available = static_cast<UINTN>(End - Aml);
  const AmlOpcodeRow* row = LookupAmlOpcode(Aml, available);
  if (row == nullptr || (row->Attributes & NameLead) != 0) return EFI_INVALID_PARAMETER;
  UINTN size = 0;
  if (ParseAmlOptions(row, Aml, available, kAmlWholeObject, nullptr, nullptr, &size) != EFI_SUCCESS || size == 0) {
    return EFI_INVALID_PARAMETER;
  }
  *Object = AmlObject{Aml, size, row};
  return EFI_SUCCESS;
}

void ResetAmlExtentCache(AmlExtentCache* Cache) {
  if (Cache == nullptr) return;
  for (AmlExtent& slot : Cache->Slots) slot = AmlExtent{nullptr, 0, 0};
}

EFI_STATUS LayOutAmlObject(const AmlOpcodeRow* Row, const UINT8* Aml, UINTN Available, AmlObjectLayout* Layout,
                           UINTN* Size, AmlExtentCache* Cache) {
  if (Row == nullptr || Aml == nullptr || Layout == nullptr || Size == nullptr) return EFI_INVALID_PARAMETER;
  Layout->OpcodeSize = 0;
  Layout->ValidOptions = 0;
  Layout->OptionsReadable = false;
  Layout->TermListOffset = 0;
  Layout->TermListValid = false;
  if (Available == 0 || (Row->Attributes & NameLead) != 0) return EFI_INVALID_PARAMETER;
  UINTN opcodeSize = OpcodeSize(Aml);
  if (opcodeSize > Available) return EFI_INVALID_PARAMETER;
  Layout->OpcodeSize = opcodeSize;

  UINTN extent;
  UINTN options;
  if (!MeasureExtent(Row, Aml, Available, opcodeSize, &extent, &options)) return EFI_INVALID_PARAMETER;
  Layout->OptionsReadable = true;

  UINTN position = options;
  for (UINT32 i = 1; i <= Row->ArgCount && position < extent; ++i) {
    EFI_ACPI_DATA_TYPE type;
    const UINT8* data;
    UINTN optionSize = 0;
    Measuring how{0, Cache, 0};
    if (ReadOptionAtDepth(Row, Aml + position, extent - position, i, &type, &data, &optionSize, &how) !=
        EFI_SUCCESS) {
      break;
    }
    Layout->OptionOffset[i - 1] = position;
    Layout->OptionSize[i - 1] = optionSize;
    Layout->OptionType[i - 1] = type;
    Layout->ValidOptions = i;
    position += optionSize;
  }
  // Every fixed option must be present for the whole size (and the term
  // list after them).
  if (Layout->ValidOptions < Row->ArgCount) return EFI_INVALID_PARAMETER;
  if ((Row->Attributes & HasTermList) != 0) {
    Layout->TermListOffset = position;
    Layout->TermListValid = true;
  }
  *Size = (Row->Attributes & PkgLengthFollows) != 0 ? extent : position;
  return EFI_SUCCESS;
}

EFI_STATUS ReadLaidOutOption(const AmlObject& Object, const AmlObjectLayout& Layout, UINT32 Index,
                             EFI_ACPI_DATA_TYPE* Type, const UINT8** Data, UINTN* Size) {
  if (Object.Start == nullptr || Object.Row == nullptr || Type == nullptr || Data == nullptr || Size == nullptr ||
      Layout.OpcodeSize == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (Index == 0) {
    *Type = EFI_ACPI_DATA_TYPE_OPCODE;
    *Data = Object.Start;
    *Size = Layout.OpcodeSize;
    return EFI_SUCCESS;
  }
  if (!Layout.OptionsReadable || Index > Object.Row->ArgCount || Index > Layout.ValidOptions) {
    return EFI_INVALID_PARAMETER;
  }
  *Type = Layout.OptionType[Index - 1];
  *Data = Object.Start + Layout.OptionOffset[Index - 1];
  *Size = Layout.OptionSize[Index - 1];
  return EFI_SUCCESS;
}

EFI_STATUS OpenAmlObjectLaidOut(const UINT8* Aml, const UINT8* End, AmlObject* Object, AmlObjectLayout* Layout,
                                AmlExtentCache* Cache) {
  if (Aml == nullptr || End == nullptr || Object == nullptr || Layout == nullptr || Aml >= End) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN available = static_cast<UINTN>(End - Aml);
  const AmlOpcodeRow* row = LookupAmlOpcode(Aml, available);
  if (row == nullptr || (row->Attributes & NameLead) != 0) return EFI_INVALID_PARAMETER;
  UINTN size = 0;
  if (LayOutAmlObject(row, Aml, available, Layout, &size, Cache) != EFI_SUCCESS || size == 0) {
    return EFI_INVALID_PARAMETER;
  }
  *Object = AmlObject{Aml, size, row};
  return EFI_SUCCESS;
}

EFI_STATUS GetTermListStart(const AmlObject& Object, const UINT8** Start) {
  if (Object.Start == nullptr || Object.Row == nullptr || Start == nullptr) return EFI_INVALID_PARAMETER;
  const AmlOpcodeRow* row = Object.Row;
  EFI_ACPI_DATA_TYPE type;
  const UINT8* data;
  UINTN size = 0;
  if (ParseAmlOptions(row, Object.Start, Object.Size, row->ArgCount, &type, &data, &size) != EFI_SUCCESS) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT8* list = data + size;
  if (row->ArgCount == 0 && (row->Attributes & PkgLengthFollows) != 0) {
    UINT32 packageLength = 0;
    UINTN used = static_cast<UINTN>(list - Object.Start);
    UINTN encoding = DecodePkgLength(list, Object.Size - used, &packageLength);
    if (encoding == 0) return EFI_INVALID_PARAMETER;
    list += encoding;
  }
  if (list > Object.Start + Object.Size) return EFI_INVALID_PARAMETER;
  *Start = list;
  return EFI_SUCCESS;
}

EFI_STATUS FindNextAmlObject(const UINT8* Container, UINTN Size, const UINT8* Position, const UINT8** Next) {
  if (Container == nullptr || Position == nullptr || Next == nullptr) return EFI_INVALID_PARAMETER;
  const UINT8* end = Container + Size;
  if (Position < Container || Position > end) return EFI_INVALID_PARAMETER;
  while (Position < end) {
    UINTN available = static_cast<UINTN>(end - Position);
    const AmlOpcodeRow* row = LookupAmlOpcode(Position, available);
    if (row == nullptr) return EFI_INVALID_PARAMETER;
    if ((row->Attributes & NameLead) == 0) {
      *Next = Position;
      return EFI_SUCCESS;
    }
    UINTN nameSize = 0;
    if (MeasureNameString(Position, available, &nameSize) != EFI_SUCCESS || nameSize == 0) {
      return EFI_INVALID_PARAMETER;
    }
    Position += nameSize;
  }
  *Next = nullptr;
  return EFI_SUCCESS;
}

EFI_STATUS LocateAmlStop(const UINT8* Position, const UINT8* End, AmlStop* Stop) {
  if (Position == nullptr || End == nullptr || Stop == nullptr || Position > End) return EFI_INVALID_PARAMETER;
  while (Position < End) {
    const UINTN available = static_cast<UINTN>(End - Position);
    const AmlOpcodeRow* row = LookupAmlOpcode(Position, available);
    if (row != nullptr && (row->Attributes & NameLead) != 0) {
      UINTN nameSize = 0;
      if (MeasureNameString(Position, available, &nameSize) != EFI_SUCCESS) break;
      Position += nameSize;
      continue;
    }
    AmlObject object{};
    if (row != nullptr && OpenAmlObject(Position, End, &object) == EFI_SUCCESS) return EFI_NOT_FOUND;
    break;
  }
  if (Position >= End) return EFI_NOT_FOUND;
  *Stop = AmlStop{Position, LookupAmlOpcode(Position, static_cast<UINTN>(End - Position))};
  return EFI_SUCCESS;
}

EFI_STATUS FindNextLaidOutChild(const AmlObject& Parent, const AmlObjectLayout& Layout, const AmlObject* Previous,
                                const UINT8** Next) {
  if (Parent.Start == nullptr || Parent.Row == nullptr || Next == nullptr) return EFI_INVALID_PARAMETER;
  const UINT8* parentEnd = Parent.Start + Parent.Size;
  const UINT8* current = Parent.Start;
  const UINT8* currentEnd = nullptr;
  if (Previous != nullptr) {
    if (Previous->Start == nullptr || Previous->Start < Parent.Start || Previous->Start >= parentEnd ||
        Previous->Size > static_cast<UINTN>(parentEnd - Previous->Start)) {
      return EFI_INVALID_PARAMETER;
    }
    current = Previous->Start;
    currentEnd = Previous->Start + Previous->Size;
  }
  const AmlOpcodeRow* row = Parent.Row;
  const UINT8* list = nullptr;
  if ((row->Attributes & HasTermList) != 0) {
    if (!Layout.TermListValid || Layout.TermListOffset > Parent.Size) return EFI_INVALID_PARAMETER;
    list = Parent.Start + Layout.TermListOffset;
    // Past the options already: the next child is the next object of the
    // term list (every option ends before the list starts).
    if (current >= list) {
      if (currentEnd != nullptr && currentEnd < parentEnd) {
        return FindNextAmlObject(Parent.Start, Parent.Size, currentEnd, Next);
      }
      *Next = nullptr;
      return EFI_SUCCESS;
    }
  }
  for (UINT32 i = 1; i <= row->ArgCount; ++i) {
    EFI_ACPI_DATA_TYPE type;
    const UINT8* data;
    UINTN size = 0;
    if (ReadLaidOutOption(Parent, Layout, i, &type, &data, &size) != EFI_SUCCESS) return EFI_INVALID_PARAMETER;
    if (type == EFI_ACPI_DATA_TYPE_NONE) break;
    if (type == EFI_ACPI_DATA_TYPE_CHILD && data > current) {
      *Next = data;
      return EFI_SUCCESS;
    }
  }
  if (list != nullptr) return FindNextAmlObject(Parent.Start, Parent.Size, list, Next);
  *Next = nullptr;
  return EFI_SUCCESS;
}

EFI_STATUS FindNextChild(const AmlObject& Parent, const AmlObject* Previous, const UINT8** Next) {
  if (Parent.Start == nullptr || Parent.Row == nullptr || Next == nullptr) return EFI_INVALID_PARAMETER;
  AmlObjectLayout layout;
  UINTN size = 0;
  LayOutAmlObject(Parent.Row, Parent.Start, Parent.Size, &layout, &size);
  return FindNextLaidOutChild(Parent, layout, Previous, Next);
}

}  // namespace aml

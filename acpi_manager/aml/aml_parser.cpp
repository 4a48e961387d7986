#include "aml/aml_parser.h"

// The walk's hot steps are inlined into their callers where the build is
// for speed (the host images, the tools); a build for size (the firmware
// image, -Oz) keeps one copy of each.
#if defined(__OPTIMIZE_SIZE__)
#define AML_HOT inline
#else
#define AML_HOT __attribute__((always_inline)) inline
#endif

namespace aml {
namespace {

bool IsLeadNameChar(UINT8 C) { return C == '_' || (C >= 'A' && C <= 'Z'); }
bool IsNameChar(UINT8 C) { return IsLeadNameChar(C) || (C >= '0' && C <= '9'); }

UINTN OpcodeSize(const UINT8* Aml) { return Aml[0] == AML_EXT_OP_PREFIX ? kAmlExtendedOpcodeSize : 1; }

// One option as read: its size, the type it reports and the most levels of
// embedded objects it holds (0: it is no opcode object, or one that embeds
// none).
struct OptionRead {
  UINTN Size;
  EFI_ACPI_DATA_TYPE Type;
  UINT32 Height;
};

// A measurement's place: the depth of the object measured and the extent
// cache it may use (or null).
struct Measuring {
  UINT32 Depth;
  AmlExtentCache* Cache;
};

bool LayOut(const AmlOpcodeRow* Row, const UINT8* Aml, UINTN Available, Measuring How, AmlObjectLayout* Layout,
            UINTN* Size, UINT32* Height);

// Nothing laid out yet (the option ends are left as they are: none is valid).
inline void ClearLayout(AmlObjectLayout* Layout) {
  Layout->OpcodeSize = 0;
  Layout->ValidOptions = 0;
  Layout->Marks = 0;
}

AmlExtent* ExtentSlot(AmlExtentCache* Cache, const UINT8* Aml) {
  return &Cache->Slots[reinterpret_cast<UINTN>(Aml) % kAmlExtentCacheSlots];
}

// The kept object at Aml when it fits in Available and its nesting in what
// the cap leaves below Depth, else null.
const AmlExtent* KeptObject(AmlExtentCache* Cache, const UINT8* Aml, UINTN Available, UINT32 Depth) {
  if (Cache == nullptr) return nullptr;
  const AmlExtent* slot = ExtentSlot(Cache, Aml);
  if (slot->Start != Aml || slot->Size > Available || Depth + slot->Height > kAmlMaxNesting) return nullptr;
  return slot;
}

// The (non-name) object embedded at Aml in an object at How.Depth, measured
// one level below: from the cache when it holds the object, else laid out
// (and kept when it embeds anything, since only those cost more than their
// own options to measure).
bool MeasureEmbedded(const AmlOpcodeRow* Row, const UINT8* Aml, UINTN Available, Measuring How, OptionRead* Option) {
  const UINT32 depth = How.Depth + 1;
  if (const AmlExtent* kept = KeptObject(How.Cache, Aml, Available, depth)) {
    Option->Size = kept->Size;
    Option->Height = kept->Height + 1;
    return true;
  }
  AmlObjectLayout layout;
  UINT32 height = 0;
  if (!LayOut(Row, Aml, Available, Measuring{depth, How.Cache}, &layout, &Option->Size, &height)) return false;
  if (How.Cache != nullptr && height != 0) {
    *ExtentSlot(How.Cache, Aml) = AmlExtent{Aml, static_cast<UINT32>(Option->Size), height, layout};
  }
  Option->Height = height + 1;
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

// One option of this Kind at Aml (Available > 0 bytes) in an object at
// How.Depth. False when it is malformed or does not fit.
AML_HOT bool ReadOption(UINT8 Kind, const UINT8* Aml, UINTN Available, Measuring How, OptionRead* Option) {
  Option->Type = AmlArgKindDataType(Kind);
  Option->Height = 0;
  Option->Size = 0;
  // Tested in the order of how often the kinds occur.
  if (Kind == ArgTermObject) {
    const AmlOpcodeRow* embedded = LookupAmlOpcode(Aml, Available);
    if (embedded == nullptr) return false;
    if ((embedded->Attributes & NameLead) != 0) {
      Option->Type = EFI_ACPI_DATA_TYPE_NAME_STRING;
      if (MeasureNameString(Aml, Available, &Option->Size) != EFI_SUCCESS) return false;
    } else if (How.Depth >= kAmlMaxNesting) {
      return false;
    } else if ((embedded->Attributes & FixedSize) != 0) {
      // A constant, a local or an argument: its size is its row's.
      Option->Size = OpcodeSize(Aml) + AmlFixedSizeOptionBytes(embedded);
      Option->Height = 1;
    } else if (!MeasureEmbedded(embedded, Aml, Available, How, Option)) {
      return false;
    }
    if (Option->Size == 0) return false;
  } else if (Kind == ArgNameString) {
    if (MeasureNameString(Aml, Available, &Option->Size) != EFI_SUCCESS) return false;
  } else if (Kind >= ArgByte && Kind <= ArgQWord) {
    Option->Size = kAmlIntegerKindSizes[Kind - ArgByte];
  } else if (Kind == ArgAsciiString) {
    UINTN n = 0;
    while (n < Available && Aml[n] != 0) ++n;
    if (n == Available) return false;  // no terminating 0 in reach
    Option->Size = n + 1;
  } else {
    return false;
  }
  return Option->Size <= Available;
}

// The options of Row's object from *Position up to Extent, in order, until
// Stop of them are read or the extent ends; each read is handed to Visit
// (which may end the walk by returning false). Returns the options read and
// leaves *Position after the last of them; *Height gets the most levels any
// of them holds. A malformed option ends the walk before it.
template <typename Visitor>
UINT32 WalkOptions(const AmlOpcodeRow* Row, const UINT8* Aml, UINTN Extent, UINT32 Stop, Measuring How,
                   UINTN* Position, UINT32* Height, Visitor Visit) {
  const UINT32 count = Row->ArgCount < Stop ? Row->ArgCount : Stop;
  UINTN position = *Position;
  UINT32 height = 0;
  UINT32 i = 0;
  for (; i < count && position < Extent; ++i) {
    OptionRead read;
    if (!ReadOption(Row->ArgKinds[i], Aml + position, Extent - position, How, &read)) break;
    if (read.Height > height) height = read.Height;
    if (!Visit(i, position, read)) {
      ++i;
      break;
    }
    position += read.Size;
  }
  *Height = height;
  *Position = position;
  return i;
}

// Lays out the object at Aml of this Row (not a name; Available > 0, at
// most kAmlMaxLaidOutSize) and gives its whole size: the opcode, then its
// PkgLength's reach or its fixed options, every one of which must be present.
// False when the whole size does not measure (the layout is filled as far as
// it goes).
bool LayOut(const AmlOpcodeRow* Row, const UINT8* Aml, UINTN Available, Measuring How, AmlObjectLayout* Layout,
            UINTN* Size, UINT32* Height) {
  *Height = 0;
  ClearLayout(Layout);
  const UINTN opcodeSize = OpcodeSize(Aml);
  if (opcodeSize > Available) return false;
  Layout->OpcodeSize = static_cast<UINT8>(opcodeSize);
  UINTN extent;
  UINTN position;
  if (!MeasureExtent(Row, Aml, Available, opcodeSize, &extent, &position)) return false;
  Layout->OptionAt[0] = static_cast<UINT32>(position);
  UINT8 marks = kAmlLayoutOptionsReadable;
  const UINT32 valid = WalkOptions(Row, Aml, extent, kAmlMaxArgs, How, &position, Height,
                                   [Layout, &marks](UINT32 I, UINTN At, const OptionRead& Read) {
                                     Layout->OptionAt[I + 1] = static_cast<UINT32>(At + Read.Size);
                                     if (Read.Type == EFI_ACPI_DATA_TYPE_CHILD) marks |= 1u << I;
                                     return true;
                                   });
  Layout->ValidOptions = static_cast<UINT8>(valid);
  if (valid < Row->ArgCount) {
    Layout->Marks = marks;
    return false;
  }
  if ((Row->Attributes & HasTermList) != 0) marks |= kAmlLayoutTermListValid;
  Layout->Marks = marks;
  *Size = (Row->Attributes & PkgLengthFollows) != 0 ? extent : position;
  return true;
}

// LayOutAmlObject's work, its arguments checked.
AML_HOT bool LayOutFromTop(const AmlOpcodeRow* Row, const UINT8* Aml, UINTN Available, AmlObjectLayout* Layout,
                           UINTN* Size, AmlExtentCache* Cache) {
  if (Available == 0 || (Row->Attributes & NameLead) != 0) {
    ClearLayout(Layout);
    return false;
  }
  // Offsets and sizes are kept in 32 bits.
  if (Available > kAmlMaxLaidOutSize) Available = kAmlMaxLaidOutSize;
  if (const AmlExtent* kept = KeptObject(Cache, Aml, Available, 0)) {
    *Layout = kept->Layout;
    *Size = kept->Size;
    return true;
  }
  UINT32 height = 0;
  return LayOut(Row, Aml, Available, Measuring{0, Cache}, Layout, Size, &height);
}

// OpenAmlObjectLaidOut's work, its arguments checked (Aml < End).
AML_HOT bool OpenLaidOut(const UINT8* Aml, const UINT8* End, AmlObject* Object, AmlObjectLayout* Layout,
                         AmlExtentCache* Cache) {
  const UINTN available = static_cast<UINTN>(End - Aml);
  const AmlOpcodeRow* row = LookupAmlOpcode(Aml, available);
  if (row == nullptr || (row->Attributes & NameLead) != 0) return false;
  UINTN size = 0;
  if (!LayOutFromTop(row, Aml, available, Layout, &size, Cache) || size == 0) return false;
  *Object = AmlObject{Aml, size, row};
  return true;
}

// FindNextAmlObject's work from Position (inside [.., End]).
inline bool NextObjectFrom(const UINT8* Position, const UINT8* End, const UINT8** Next) {
  while (Position < End) {
    const UINTN available = static_cast<UINTN>(End - Position);
    const AmlOpcodeRow* row = LookupAmlOpcode(Position, available);
    if (row == nullptr) return false;
    if ((row->Attributes & NameLead) == 0) {
      *Next = Position;
      return true;
    }
    UINTN nameSize = 0;
    if (MeasureNameString(Position, available, &nameSize) != EFI_SUCCESS || nameSize == 0) return false;
    Position += nameSize;
  }
  *Next = nullptr;
  return true;
}

// FindNextLaidOutChild's work, Parent checked.
AML_HOT bool NextChildOf(const AmlObject& Parent, const AmlObjectLayout& Layout, const AmlObject* Previous,
                         const UINT8** Next) {
  const UINT8* parentEnd = Parent.Start + Parent.Size;
  UINTN current = 0;  // offset of the previous child, or of the parent itself
  const UINT8* currentEnd = nullptr;
  if (Previous != nullptr) {
    if (Previous->Start == nullptr || Previous->Start < Parent.Start || Previous->Start >= parentEnd ||
        Previous->Size > static_cast<UINTN>(parentEnd - Previous->Start)) {
      return false;
    }
    current = static_cast<UINTN>(Previous->Start - Parent.Start);
    currentEnd = Previous->Start + Previous->Size;
  }
  const AmlOpcodeRow* row = Parent.Row;
  const bool optionsLaidOut = (Layout.Marks & kAmlLayoutOptionsReadable) != 0 && Layout.OpcodeSize != 0;
  if ((row->Attributes & (HasTermList | EmbedsObjects)) == 0) {
    // No option can be a child (nor is there a term list): the options need
    // only have been laid out for the answer.
    if (row->ArgCount != 0 && !(optionsLaidOut && Layout.ValidOptions >= row->ArgCount)) return false;
    *Next = nullptr;
    return true;
  }
  const bool hasTermList = (row->Attributes & HasTermList) != 0;
  UINT32 termList = 0;
  if (hasTermList) {
    if (!LaidOutTermListStart(Layout, row, Parent.Size, &termList)) return false;
    // Past the options already: the next child is the next object of the
    // term list (every option ends before the list starts).
    if (current >= termList && Previous != nullptr) {
      if (currentEnd < parentEnd) return NextObjectFrom(currentEnd, parentEnd, Next);
      *Next = nullptr;
      return true;
    }
  }
  // The options that are children, in order, among those laid out; an
  // option that was not laid out refuses the question.
  if (row->ArgCount != 0 && !optionsLaidOut) return false;
  for (UINT32 children = Layout.Marks & kAmlLayoutChildOptions; children != 0; children &= children - 1) {
    const UINT32 start = LaidOutOptionStart(Layout, static_cast<UINT32>(__builtin_ctz(children)) + 1);
    if (start > current) {
      *Next = Parent.Start + start;
      return true;
    }
  }
  if (Layout.ValidOptions < row->ArgCount) return false;
  if (hasTermList) return NextObjectFrom(Parent.Start + termList, parentEnd, Next);
  *Next = nullptr;
  return true;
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
  if (Available >= kAmlNameSegSize && IsLeadNameChar(Aml[0])) {
    // One segment and no prefix, the most common name.
    for (UINTN c = 1; c < kAmlNameSegSize; ++c) {
      if (!IsNameChar(Aml[c])) return EFI_INVALID_PARAMETER;
    }
    *Size = kAmlNameSegSize;
    return EFI_SUCCESS;
  }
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
  if (Row == nullptr || Aml == nullptr || Size == nullptr || Available == 0) return EFI_INVALID_PARAMETER;
  const bool whole = Index == kAmlWholeObject;
  if ((Row->Attributes & NameLead) != 0) return whole ? MeasureNameString(Aml, Available, Size) : EFI_INVALID_PARAMETER;
  if (!whole && (Type == nullptr || Data == nullptr)) return EFI_INVALID_PARAMETER;
  // Laid out in full: option Index is there exactly when it and every option
  // before it measure and it starts inside the object.
  AmlObjectLayout layout;
  UINTN size = 0;
  const bool measured = LayOutFromTop(Row, Aml, Available, &layout, &size, nullptr);
  if (whole) {
    if (!measured) return EFI_INVALID_PARAMETER;
    *Size = size;
    return EFI_SUCCESS;
  }
  return ReadLaidOutOption(AmlObject{Aml, size, Row}, layout, Index, Type, Data, Size);
}

EFI_STATUS ReadAmlOption(const AmlOpcodeRow* Row, const UINT8* Aml, UINTN Available, UINT32 Index,
                         EFI_ACPI_DATA_TYPE* Type, const UINT8** Data, UINTN* Size) {
  if (Row == nullptr || Aml == nullptr || Size == nullptr || Available == 0) return EFI_INVALID_PARAMETER;
  if (Index == 0 || Index > Row->ArgCount || Index > kAmlMaxArgs) return EFI_INVALID_PARAMETER;
  // Embedded objects are laid out in 32-bit offsets.
  if (Available > kAmlMaxLaidOutSize) Available = kAmlMaxLaidOutSize;
  OptionRead read;
  if (!ReadOption(Row->ArgKinds[Index - 1], Aml, Available, Measuring{0, nullptr}, &read)) return EFI_INVALID_PARAMETER;
  if (Type != nullptr && Data != nullptr) {
    *Type = read.Type;
    *Data = Aml;
  }
  *Size = read.Size;
  return EFI_SUCCESS;
}

EFI_STATUS OpenAmlObject(const UINT8* Aml, const UINT8* End, AmlObject* Object) {
  if (Aml == nullptr || End == nullptr || Object == nullptr || Aml >= End) return EFI_INVALID_PARAMETER;
  AmlObjectLayout layout;
  return OpenLaidOut(Aml, End, Object, &layout, nullptr) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

void ResetAmlExtentCache(AmlExtentCache* Cache) {
  if (Cache == nullptr) return;
  for (AmlExtent& slot : Cache->Slots) slot.Start = nullptr;
}

EFI_STATUS LayOutAmlObject(const AmlOpcodeRow* Row, const UINT8* Aml, UINTN Available, AmlObjectLayout* Layout,
                           UINTN* Size, AmlExtentCache* Cache) {
  if (Row == nullptr || Aml == nullptr || Layout == nullptr || Size == nullptr) return EFI_INVALID_PARAMETER;
  return LayOutFromTop(Row, Aml, Available, Layout, Size, Cache) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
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
  if ((Layout.Marks & kAmlLayoutOptionsReadable) == 0 || Index > Object.Row->ArgCount || Index > Layout.ValidOptions) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 start = LaidOutOptionStart(Layout, Index);
  *Type = LaidOutOptionType(Layout, Object.Row, Index);
  *Data = Object.Start + start;
  *Size = Layout.OptionAt[Index] - start;
  return EFI_SUCCESS;
}

EFI_STATUS OpenAmlObjectLaidOut(const UINT8* Aml, const UINT8* End, AmlObject* Object, AmlObjectLayout* Layout,
                                AmlExtentCache* Cache) {
  if (Aml == nullptr || End == nullptr || Object == nullptr || Layout == nullptr || Aml >= End) {
    return EFI_INVALID_PARAMETER;
  }
  return OpenLaidOut(Aml, End, Object, Layout, Cache) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS OpenNextLaidOutChild(const AmlObject& Parent, const AmlObjectLayout& Layout, const AmlObject* Previous,
                                AmlObject* Child, AmlObjectLayout* ChildLayout, AmlExtentCache* Cache) {
  if (Parent.Start == nullptr || Parent.Row == nullptr || Child == nullptr || ChildLayout == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT8* next = nullptr;
  if (!NextChildOf(Parent, Layout, Previous, &next)) return EFI_INVALID_PARAMETER;
  if (next == nullptr) {
    *Child = AmlObject{nullptr, 0, nullptr};
    return EFI_SUCCESS;
  }
  return OpenLaidOut(next, Parent.Start + Parent.Size, Child, ChildLayout, Cache)
             ? EFI_SUCCESS
             : EFI_INVALID_PARAMETER;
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
  return NextObjectFrom(Position, end, Next) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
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
  return NextChildOf(Parent, Layout, Previous, Next) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS FindNextChild(const AmlObject& Parent, const AmlObject* Previous, const UINT8** Next) {
  if (Parent.Start == nullptr || Parent.Row == nullptr || Next == nullptr) return EFI_INVALID_PARAMETER;
  AmlObjectLayout layout;
  UINTN size = 0;
  LayOutAmlObject(Parent.Row, Parent.Start, Parent.Size, &layout, &size);
  return FindNextLaidOutChild(Parent, layout, Previous, Next);
}

}  // namespace aml

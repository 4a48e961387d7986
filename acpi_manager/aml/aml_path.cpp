// ACPI paths: the conversion of a caller's ASCII path to an AML NameString,
// and the lookup of a NameString in a temporary tree of the names that one
// AML object defines.
#include "aml/aml_parser.h"

namespace aml {
namespace {

constexpr CHAR8 kPathRoot = AML_ROOT_CHAR;
constexpr CHAR8 kPathParent = AML_PARENT_PREFIX_CHAR;
constexpr CHAR8 kPathSeparator = '.';

// "EAML" in memory order.
constexpr UINT32 kNameTreeNodeSignature = 0x4C4D4145;

// Temporary memory: boot-services pool of the caller's boot services.
void* AllocateTemporary(EFI_BOOT_SERVICES* BootServices, UINTN Size) {
  void* buffer = nullptr;
  if (BootServices->AllocatePool(EfiBootServicesData, Size, &buffer) != EFI_SUCCESS) return nullptr;
  return buffer;
}

bool IsPathChar(CHAR8 C) {
  return C == '_' || (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9');
}

UINT8 UpperCase(CHAR8 C) { return static_cast<UINT8>(C >= 'a' && C <= 'z' ? C - 'a' + 'A' : C); }

struct NameTreeNode {
  UINT32 Signature;
  UINT8 Name[kAmlNameSegSize];
  const UINT8* Object;  // the AML object defining this name, or null
  UINTN Size;
  NameTreeNode* Sibling;
  NameTreeNode* Children;
  NameTreeNode* Parent;
  const AmlOpcodeRow* Row;
};

// A tree's first nodes live in the tree itself, on the caller's stack: most
// top-level objects of a table define a handful of names, and a lookup from
// a table builds a tree for each of them. The rest are carved from chunks
// of boot-services pool: a lookup in a large table enters thousands of
// names, and one allocation per node would cost far more than the parse.
// Chunks grow from kFirstChunkNodes to kLargestChunkNodes nodes.
constexpr UINTN kInlineNodes = 16;
constexpr UINTN kFirstChunkNodes = 64;
constexpr UINTN kLargestChunkNodes = 4096;

struct NameTreeChunk {
  NameTreeChunk* Next;
  UINTN Used;
  UINTN Capacity;
  NameTreeNode* Nodes() { return reinterpret_cast<NameTreeNode*>(this + 1); }
};
static_assert(sizeof(NameTreeChunk) % alignof(NameTreeNode) == 0);

// One lookup's tree, the nodes it holds itself and the chunks of the rest,
// and whether it could be built in full.
struct NameTree {
  EFI_BOOT_SERVICES* BootServices;
  NameTreeNode* Root;
  NameTreeChunk* Chunks;
  bool OutOfResources;
  UINTN InlineUsed;
  NameTreeNode InlineNodes[kInlineNodes];
};

// The next free node of the tree, or nullptr when no pool is left for it.
NameTreeNode* TakeNameTreeNode(NameTree& Tree) {
  if (Tree.InlineUsed < kInlineNodes) return &Tree.InlineNodes[Tree.InlineUsed++];
  NameTreeChunk* chunk = Tree.Chunks;
  if (chunk == nullptr || chunk->Used == chunk->Capacity) {
    UINTN capacity = chunk == nullptr ? kFirstChunkNodes : chunk->Capacity * 2;
    if (capacity > kLargestChunkNodes) capacity = kLargestChunkNodes;
    auto* fresh = static_cast<NameTreeChunk*>(
        AllocateTemporary(Tree.BootServices, sizeof(NameTreeChunk) + capacity * sizeof(NameTreeNode)));
    if (fresh == nullptr) {
      Tree.OutOfResources = true;
      return nullptr;
    }
    fresh->Next = chunk;
    fresh->Used = 0;
    fresh->Capacity = capacity;
    Tree.Chunks = fresh;
    chunk = fresh;
  }
  return &chunk->Nodes()[chunk->Used++];
}

NameTreeNode* NewNameTreeNode(NameTree& Tree, const UINT8* Name, NameTreeNode* Parent) {
  NameTreeNode* node = TakeNameTreeNode(Tree);
  if (node == nullptr) return nullptr;
  node->Signature = kNameTreeNodeSignature;
  for (UINTN i = 0; i < kAmlNameSegSize; ++i) node->Name[i] = Name[i];
  node->Object = nullptr;
  node->Size = 0;
  node->Sibling = nullptr;
  node->Children = nullptr;
  node->Parent = Parent;
  node->Row = nullptr;
  return node;
}

bool SameSegment(const UINT8* A, const UINT8* B) {
  for (UINTN i = 0; i < kAmlNameSegSize; ++i) {
    if (A[i] != B[i]) return false;
  }
  return true;
}

// The child of Node named by this segment, or nullptr; *Last (when given)
// receives the last child looked at, where a new one is appended.
NameTreeNode* FindChildNode(NameTreeNode* Node, const UINT8* Segment, NameTreeNode** Last) {
  NameTreeNode* last = nullptr;
  NameTreeNode* child = Node->Children;
  while (child != nullptr && !SameSegment(child->Name, Segment)) {
    last = child;
    child = child->Sibling;
  }
  if (Last != nullptr) *Last = last;
  return child;
}

// The node the NameString names, starting at Start for a relative name;
// with Create, the missing nodes on the way are made (appended, so children
// stay in AML order). nullptr when it does not exist (or cannot be made).
NameTreeNode* LocateNameTreeNode(NameTree& Tree, const UINT8* Name, UINTN NameSize, NameTreeNode* Start,
                                 bool Create) {
  AmlNameParts parts;
  if (!SplitNameString(Name, NameSize, &parts)) return nullptr;
  NameTreeNode* current = Start;
  if (parts.Rooted) {
    current = Tree.Root;
  } else {
    if (current == nullptr) return nullptr;
    for (UINTN i = 0; i < parts.ParentPrefixes; ++i) {
      if (current->Parent != nullptr) current = current->Parent;
    }
  }
  for (UINTN s = 0; s < parts.SegmentCount; ++s) {
    const UINT8* segment = parts.Segments + s * kAmlNameSegSize;
    NameTreeNode* last = nullptr;
    NameTreeNode* child = FindChildNode(current, segment, &last);
    if (child == nullptr) {
      if (!Create) return nullptr;
      child = NewNameTreeNode(Tree, segment, current);
      if (child == nullptr) return nullptr;
      if (last == nullptr) current->Children = child;
      else last->Sibling = child;
    }
    current = child;
  }
  return current;
}

// The scope a ScopeOp opens. A name of one segment without prefixes that
// names no child of Scope refers to an existing object by the namespace
// search rules: the nearest ancestor of Scope (up to the root) with a child
// of that name, so Scope (_SB) inside Scope (\_SB) opens \_SB again. Any
// other name, and a single segment found nowhere, is taken as written.
NameTreeNode* LocateScopeNode(NameTree& Tree, const UINT8* Name, UINTN NameSize, NameTreeNode* Scope) {
  AmlNameParts parts;
  if (SplitNameString(Name, NameSize, &parts) && !parts.Rooted && parts.ParentPrefixes == 0 &&
      parts.SegmentCount == 1 && FindChildNode(Scope, parts.Segments, nullptr) == nullptr) {
    for (NameTreeNode* ancestor = Scope->Parent; ancestor != nullptr; ancestor = ancestor->Parent) {
      NameTreeNode* found = FindChildNode(ancestor, parts.Segments, nullptr);
      if (found != nullptr) return found;
    }
  }
  return LocateNameTreeNode(Tree, Name, NameSize, Scope, true);
}

// Releases the whole tree: every chunk of pool its nodes were carved from.
void FreeNameTree(NameTree& Tree) {
  NameTreeChunk* chunk = Tree.Chunks;
  while (chunk != nullptr) {
    NameTreeChunk* next = chunk->Next;
    Tree.BootServices->FreePool(chunk);
    chunk = next;
  }
  Tree.Chunks = nullptr;
  Tree.Root = nullptr;
}

EFI_STATUS EnterNamedObject(NameTree& Tree, const AmlObject& Object, const AmlObjectLayout& Layout,
                            NameTreeNode* Scope, UINT32 Depth, NameTreeNode** Entered);

// Enters the names the objects of a term list define, in order. A name
// standing alone (a reference or a method call) is stepped over and the walk
// goes on; any other object that cannot be opened ends the walk. Each object
// is laid out once, as it is opened: its name and its own term list are read
// from that layout.
EFI_STATUS EnterTermList(NameTree& Tree, const AmlObject& Object, const AmlObjectLayout& Layout, NameTreeNode* Scope,
                         UINT32 Depth) {
  if ((Object.Row->Attributes & HasTermList) == 0) return EFI_SUCCESS;
  UINT32 listStart = 0;
  if (!LaidOutTermListStart(Layout, Object.Row, Object.Size, &listStart)) return EFI_INVALID_PARAMETER;
  const UINT8* position = Object.Start + listStart;
  const UINT8* end = Object.Start + Object.Size;
  while (position < end) {
    AmlObject child;
    AmlObjectLayout childLayout;
    if (OpenAmlObjectLaidOut(position, end, &child, &childLayout) != EFI_SUCCESS) {
      const AmlOpcodeRow* row = LookupAmlOpcode(position, static_cast<UINTN>(end - position));
      UINTN nameSize = 0;
      if (row == nullptr || (row->Attributes & NameLead) == 0 ||
          MeasureNameString(position, static_cast<UINTN>(end - position), &nameSize) != EFI_SUCCESS) {
        break;
      }
      position += nameSize;
      continue;
    }
    if (EnterNamedObject(Tree, child, childLayout, Scope, Depth + 1, nullptr) != EFI_SUCCESS) break;
    position += child.Size;
  }
  return EFI_SUCCESS;
}

// Enters the name an object defines (and, below it, the names its term list
// defines) into the tree under Scope. Layout: the object's, as far as it
// measures. *Entered: the object's own node.
EFI_STATUS EnterNamedObject(NameTree& Tree, const AmlObject& Object, const AmlObjectLayout& Layout,
                            NameTreeNode* Scope, UINT32 Depth, NameTreeNode** Entered) {
  if (Entered != nullptr) *Entered = nullptr;
  const AmlOpcodeRow* row = Object.Row;
  if ((row->Attributes & DefinesName) == 0) return EFI_SUCCESS;
  if (Depth > kAmlMaxNesting) return EFI_INVALID_PARAMETER;
  const UINT8* name = nullptr;
  UINTN nameSize = 0;
  for (UINT32 i = row->ArgCount; i >= 1 && name == nullptr; --i) {
    if (row->ArgKinds[i - 1] != ArgNameString) continue;
    EFI_ACPI_DATA_TYPE type;
    if (ReadLaidOutOption(Object, Layout, i, &type, &name, &nameSize) != EFI_SUCCESS) return EFI_INVALID_PARAMETER;
  }
  if (name == nullptr) return EFI_INVALID_PARAMETER;
  bool isScope = Object.Start[0] == AML_SCOPE_OP;
  NameTreeNode* node = isScope ? LocateScopeNode(Tree, name, nameSize, Scope)
                               : LocateNameTreeNode(Tree, name, nameSize, Scope, true);
  if (node == nullptr) return Tree.OutOfResources ? EFI_OUT_OF_RESOURCES : EFI_INVALID_PARAMETER;
  if (node->Object == nullptr) {
    if (!isScope) {
      node->Object = Object.Start;
      node->Size = Object.Size;
      node->Row = row;
    }
  } else if (!isScope) {
    // A second definition of the same name: neither it nor anything below it.
    return EFI_SUCCESS;
  }
  if (Entered != nullptr) *Entered = node;
  EFI_STATUS status = EnterTermList(Tree, Object, Layout, node, Depth);
  return Tree.OutOfResources ? EFI_OUT_OF_RESOURCES : status;
}

}  // namespace

UINT8* AsciiPathToNameString(EFI_BOOT_SERVICES* BootServices, const CHAR8* Path, UINTN* Size) {
  if (BootServices == nullptr || Path == nullptr) return nullptr;
  UINTN length = 0;
  while (Path[length] != 0) {
    if (length == kAmlMaxAsciiPathLength) return nullptr;
    ++length;
  }
  UINTN n = 0;
  bool rooted = length > 0 && Path[0] == kPathRoot;
  UINTN parents = 0;
  if (rooted) {
    n = 1;
  } else {
    while (n < length && Path[n] == kPathParent) ++n;
    parents = n;
  }
  // Segments: [n, length), split at dots; one trailing dot is ignored.
  UINTN restEnd = length;
  UINTN segments = 0;
  if (restEnd > n) {
    if (Path[restEnd - 1] == kPathSeparator && restEnd - 1 > n) --restEnd;
    UINTN segmentLength = 0;
    for (UINTN i = n; i <= restEnd; ++i) {
      if (i == restEnd || Path[i] == kPathSeparator) {
        if (segmentLength == 0 || segmentLength > kAmlNameSegSize) return nullptr;
        if (++segments > kAmlMaxNameSegments) return nullptr;
        segmentLength = 0;
      } else if (IsPathChar(Path[i])) {
        ++segmentLength;
      } else {
        return nullptr;
      }
    }
  } else if (!rooted) {
    return nullptr;  // nothing but parent prefixes, or nothing at all
  }
  UINTN prefixSize = segments > kAmlDualNameSegments    ? kAmlMultiNamePrefixSize
                      : segments == kAmlDualNameSegments ? sizeof(AML_DUAL_NAME_PREFIX)
                                                         : 0;
  UINTN outSize = (rooted ? 1 : 0) + parents + prefixSize + kAmlNameSegSize * segments;
  auto* out = static_cast<UINT8*>(AllocateTemporary(BootServices, outSize + sizeof(AML_NULL_NAME)));
  if (out == nullptr) return nullptr;
  UINTN o = 0;
  if (rooted) out[o++] = AML_ROOT_CHAR;
  for (UINTN i = 0; i < parents; ++i) out[o++] = AML_PARENT_PREFIX_CHAR;
  if (segments > kAmlDualNameSegments) {
    out[o++] = AML_MULTI_NAME_PREFIX;
    out[o++] = static_cast<UINT8>(segments);
  } else if (segments == kAmlDualNameSegments) {
    out[o++] = AML_DUAL_NAME_PREFIX;
  }
  UINTN i = n;
  for (UINTN s = 0; s < segments; ++s) {
    UINTN written = 0;
    while (i < restEnd && Path[i] != kPathSeparator) {
      out[o++] = UpperCase(Path[i++]);
      ++written;
    }
    for (; written < kAmlNameSegSize; ++written) out[o++] = AML_NAME_PAD_CHAR;
    ++i;  // the dot
  }
  out[o] = AML_NULL_NAME;
  if (Size != nullptr) *Size = outSize;
  return out;
}

EFI_STATUS ResolveAmlPath(EFI_BOOT_SERVICES* BootServices, const AmlObject& Object, const UINT8* NameString,
                          UINTN NameStringSize, AmlObject* Found, BOOLEAN FromRoot) {
  if (BootServices == nullptr || Object.Start == nullptr || Object.Row == nullptr || NameString == nullptr ||
      Found == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Found = AmlObject{nullptr, 0, nullptr};
  static constexpr UINT8 kRootName[kAmlNameSegSize] = {AML_ROOT_CHAR, 0, 0, 0};
  // Its nodes are written as they are taken: nothing else of the tree is set.
  NameTree tree;
  tree.BootServices = BootServices;
  tree.Chunks = nullptr;
  tree.OutOfResources = false;
  tree.InlineUsed = 0;
  tree.Root = NewNameTreeNode(tree, kRootName, nullptr);
  if (tree.Root == nullptr) return EFI_OUT_OF_RESOURCES;
  tree.Root->Row = Object.Row;
  // Laid out within Object.Size, as far as it measures: its name is taken
  // from an object whose later options do not measure, its term list only
  // from one that measures in full.
  AmlObjectLayout layout;
  UINTN size = 0;
  LayOutAmlObject(Object.Row, Object.Start, Object.Size, &layout, &size);
  NameTreeNode* own = nullptr;
  EFI_STATUS status = EnterNamedObject(tree, Object, layout, tree.Root, 0, &own);
  if (status == EFI_SUCCESS) {
    NameTreeNode* start = FromRoot ? tree.Root : own;
    NameTreeNode* node = LocateNameTreeNode(tree, NameString, NameStringSize, start, false);
    if (node != nullptr && node->Object != nullptr) *Found = AmlObject{node->Object, node->Size, node->Row};
  } else if (status != EFI_OUT_OF_RESOURCES) {
    status = EFI_INVALID_PARAMETER;
  }
  FreeNameTree(tree);
  return status;
}

}  // namespace aml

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

bool IsPathChar(CHAR8 c) {
  return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

UINT8 UpperCase(CHAR8 c) { return static_cast<UINT8>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); }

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

// Nodes are carved from chunks of boot-services pool: a lookup in a large
// table enters thousands of names, and one allocation per node would cost
// far more than the parse. Chunks grow from kFirstChunkNodes to
// kLargestChunkNodes nodes.
constexpr UINTN kFirstChunkNodes = 64;
constexpr UINTN kLargestChunkNodes = 4096;

struct NameTreeChunk {
  NameTreeChunk* Next;
  UINTN Used;
  UINTN Capacity;
  NameTreeNode* Nodes() { return reinterpret_cast<NameTreeNode*>(this + 1); }
};
static_assert(sizeof(NameTreeChunk) % alignof(NameTreeNode) == 0);

// One lookup's tree, the chunks its nodes live in, and whether it could be
// built in full.
struct NameTree {
  EFI_BOOT_SERVICES* BootServices;
  NameTreeNode* Root;
  NameTreeChunk* Chunks;
  bool OutOfResources;
};

NameTreeNode* NewNameTreeNode(NameTree& tree, const UINT8* name, NameTreeNode* parent) {
  NameTreeChunk* chunk = tree.Chunks;
  if (chunk == nullptr || chunk->Used == chunk->Capacity) {
    UINTN capacity = chunk == nullptr ? kFirstChunkNodes : chunk->Capacity * 2;
    if (capacity > kLargestChunkNodes) capacity = kLargestChunkNodes;
    auto* fresh = static_cast<NameTreeChunk*>(AllocateTemporary(tree.BootServices, sizeof(NameTreeChunk) + capacity * sizeof(NameTreeNode)));
    if (fresh == nullptr) {
      tree.OutOfResources = true;
      return nullptr;
    }
    fresh->Next = chunk;
    fresh->Used = 0;
    fresh->Capacity = capacity;
    tree.Chunks = fresh;
    chunk = fresh;
  }
  NameTreeNode* node = &chunk->Nodes()[chunk->Used++];
  node->Signature = kNameTreeNodeSignature;
  for (UINTN i = 0; i < kAmlNameSegSize; ++i) node->Name[i] = name[i];
  node->Object = nullptr;
  node->Size = 0;
  node->Sibling = nullptr;
  node->Children = nullptr;
  node->Parent = parent;
  node->Row = nullptr;
  return node;
}

bool SameSegment(const UINT8* a, const UINT8* b) {
  for (UINTN i = 0; i < kAmlNameSegSize; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// The node the NameString names, starting at `start` for a relative name;
// with create, the missing nodes on the way are made (appended, so children
// stay in AML order). nullptr when it does not exist (or cannot be made).
NameTreeNode* LocateNameTreeNode(NameTree& tree, const UINT8* name, UINTN name_size, NameTreeNode* start,
                                 bool create) {
  AmlNameParts parts;
  if (!SplitNameString(name, name_size, &parts)) return nullptr;
  NameTreeNode* current = start;
  if (parts.Rooted) {
    current = tree.Root;
  } else {
    if (current == nullptr) return nullptr;
    for (UINTN i = 0; i < parts.ParentPrefixes; ++i) {
      if (current->Parent != nullptr) current = current->Parent;
    }
  }
  for (UINTN s = 0; s < parts.SegmentCount; ++s) {
    const UINT8* segment = parts.Segments + s * kAmlNameSegSize;
    NameTreeNode* last = nullptr;
    NameTreeNode* child = current->Children;
    while (child != nullptr && !SameSegment(child->Name, segment)) {
      last = child;
      child = child->Sibling;
    }
    if (child == nullptr) {
      if (!create) return nullptr;
      child = NewNameTreeNode(tree, segment, current);
      if (child == nullptr) return nullptr;
      if (last == nullptr) current->Children = child;
      else last->Sibling = child;
    }
    current = child;
  }
  return current;
}

// Releases the whole tree: every chunk its nodes were carved from.
void FreeNameTree(NameTree& tree) {
  NameTreeChunk* chunk = tree.Chunks;
  while (chunk != nullptr) {
    NameTreeChunk* next = chunk->Next;
    tree.BootServices->FreePool(chunk);
    chunk = next;
  }
  tree.Chunks = nullptr;
  tree.Root = nullptr;
}

EFI_STATUS EnterNamedObject(NameTree& tree, const AmlObject& object, NameTreeNode* scope, UINT32 depth,
                            NameTreeNode** entered);

// Enters the names the objects of a term list define, in order. A name
// standing alone (a reference or a method call) is stepped over and the walk
// goes on; any other object that cannot be opened ends the walk.
EFI_STATUS EnterTermList(NameTree& tree, const AmlObject& object, NameTreeNode* scope, UINT32 depth) {
  if ((object.Row->Attributes & HasTermList) == 0) return EFI_SUCCESS;
  const UINT8* position = nullptr;
  if (GetTermListStart(object, &position) != EFI_SUCCESS) return EFI_INVALID_PARAMETER;
  const UINT8* end = object.Start + object.Size;
  while (position < end) {
    AmlObject child;
    if (OpenAmlObject(position, end, &child) != EFI_SUCCESS) {
      const AmlOpcodeRow* row = LookupAmlOpcode(position, static_cast<UINTN>(end - position));
      UINTN name_size = 0;
      if (row == nullptr || (row->Attributes & NameLead) == 0 ||
          MeasureNameString(position, static_cast<UINTN>(end - position), &name_size) != EFI_SUCCESS) {
        break;
      }
      position += name_size;
      continue;
    }
    if (EnterNamedObject(tree, child, scope, depth + 1, nullptr) != EFI_SUCCESS) break;
    position += child.Size;
  }
  return EFI_SUCCESS;
}

// Enters the name an object defines (and, below it, the names its term list
// defines) into the tree under scope. *entered: the object's own node.
EFI_STATUS EnterNamedObject(NameTree& tree, const AmlObject& object, NameTreeNode* scope, UINT32 depth,
                            NameTreeNode** entered) {
  if (entered != nullptr) *entered = nullptr;
  const AmlOpcodeRow* row = object.Row;
  if ((row->Attributes & DefinesName) == 0) return EFI_SUCCESS;
  if (depth > kAmlMaxNesting) return EFI_INVALID_PARAMETER;
  const UINT8* name = nullptr;
  UINTN name_size = 0;
  for (UINT32 i = row->ArgCount; i >= 1 && name == nullptr; --i) {
    if (row->ArgKinds[i - 1] != ArgNameString) continue;
    EFI_ACPI_DATA_TYPE type;
    if (ParseAmlOptions(row, object.Start, object.Size, i, &type, &name, &name_size) != EFI_SUCCESS) {
      return EFI_INVALID_PARAMETER;
    }
  }
  if (name == nullptr) return EFI_INVALID_PARAMETER;
  NameTreeNode* node = LocateNameTreeNode(tree, name, name_size, scope, true);
  if (node == nullptr) return tree.OutOfResources ? EFI_OUT_OF_RESOURCES : EFI_INVALID_PARAMETER;
  bool is_scope = object.Start[0] == AML_SCOPE_OP;
  if (node->Object == nullptr) {
    if (!is_scope) {
      node->Object = object.Start;
      node->Size = object.Size;
      node->Row = row;
    }
  } else if (!is_scope) {
    // A second definition of the same name: neither it nor anything below it.
    return EFI_SUCCESS;
  }
  if (entered != nullptr) *entered = node;
  EFI_STATUS status = EnterTermList(tree, object, node, depth);
  return tree.OutOfResources ? EFI_OUT_OF_RESOURCES : status;
}

}  // namespace

UINT8* AsciiPathToNameString(EFI_BOOT_SERVICES* BootServices, const CHAR8* path, UINTN* size) {
  if (BootServices == nullptr || path == nullptr) return nullptr;
  UINTN length = 0;
  while (path[length] != 0) {
    if (length == kAmlMaxAsciiPathLength) return nullptr;
    ++length;
  }
  UINTN n = 0;
  bool rooted = length > 0 && path[0] == kPathRoot;
  UINTN parents = 0;
  if (rooted) {
    n = 1;
  } else {
    while (n < length && path[n] == kPathParent) ++n;
    parents = n;
  }
  // Segments: [n, length), split at dots; one trailing dot is ignored.
  UINTN rest_end = length;
  UINTN segments = 0;
  if (rest_end > n) {
    if (path[rest_end - 1] == kPathSeparator && rest_end - 1 > n) --rest_end;
    UINTN segment_length = 0;
    for (UINTN i = n; i <= rest_end; ++i) {
      if (i == rest_end || path[i] == kPathSeparator) {
        if (segment_length == 0 || segment_length > kAmlNameSegSize) return nullptr;
        if (++segments > kAmlMaxNameSegments) return nullptr;
        segment_length = 0;
      } else if (IsPathChar(path[i])) {
        ++segment_length;
      } else {
        return nullptr;
      }
    }
  } else if (!rooted) {
    return nullptr;  // nothing but parent prefixes, or nothing at all
  }
  UINTN prefix_size = segments > kAmlDualNameSegments    ? kAmlMultiNamePrefixSize
                      : segments == kAmlDualNameSegments ? sizeof(AML_DUAL_NAME_PREFIX)
                                                         : 0;
  UINTN out_size = (rooted ? 1 : 0) + parents + prefix_size + kAmlNameSegSize * segments;
  auto* out = static_cast<UINT8*>(AllocateTemporary(BootServices, out_size + sizeof(AML_NULL_NAME)));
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
    while (i < rest_end && path[i] != kPathSeparator) {
      out[o++] = UpperCase(path[i++]);
      ++written;
    }
    for (; written < kAmlNameSegSize; ++written) out[o++] = AML_NAME_PAD_CHAR;
    ++i;  // the dot
  }
  out[o] = AML_NULL_NAME;
  if (size != nullptr) *size = out_size;
  return out;
}

EFI_STATUS ResolveAmlPath(EFI_BOOT_SERVICES* BootServices, const AmlObject& object, const UINT8* name_string,
                          UINTN name_string_size, AmlObject* found, BOOLEAN from_root) {
  if (BootServices == nullptr || object.Start == nullptr || object.Row == nullptr || name_string == nullptr ||
      found == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *found = AmlObject{nullptr, 0, nullptr};
  static constexpr UINT8 kRootName[kAmlNameSegSize] = {AML_ROOT_CHAR, 0, 0, 0};
  NameTree tree{BootServices, nullptr, nullptr, false};
  tree.Root = NewNameTreeNode(tree, kRootName, nullptr);
  if (tree.Root == nullptr) return EFI_OUT_OF_RESOURCES;
  tree.Root->Row = object.Row;
  NameTreeNode* own = nullptr;
  EFI_STATUS status = EnterNamedObject(tree, object, tree.Root, 0, &own);
  if (status == EFI_SUCCESS) {
    NameTreeNode* start = from_root ? tree.Root : own;
    NameTreeNode* node = LocateNameTreeNode(tree, name_string, name_string_size, start, false);
    if (node != nullptr && node->Object != nullptr) *found = AmlObject{node->Object, node->Size, node->Row};
  } else if (status != EFI_OUT_OF_RESOURCES) {
    status = EFI_INVALID_PARAMETER;
  }
  FreeNameTree(tree);
  return status;
}

}  // namespace aml

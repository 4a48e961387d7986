#include "boot_list.h"

namespace qemu_loader {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The rest of Line after Keyword and the blanks behind it, or null when
// Line does not start with Keyword and a blank.
const char* After(const char* Line, const char* Keyword) {
  UINTN i = 0;
  for (; Keyword[i] != 0; ++i) {
    if (Line[i] != Keyword[i]) return nullptr;
  }
  if (!IsBlank(Line[i])) return nullptr;
  while (IsBlank(Line[i])) ++i;
  return Line + i;
}

}  // namespace

EFI_STATUS ParseBootList(char* Text, BootList* List) {
  *List = BootList{};
  char* line = Text;
  while (line != nullptr && *line != 0) {
    char* end = line;
    while (*end != 0 && *end != '\n') ++end;
    char* next = *end == 0 ? nullptr : end + 1;
    *end = 0;
    while (end > line && IsBlank(end[-1])) *--end = 0;  // trailing blanks and CR
    while (IsBlank(*line)) ++line;
    if (*line != 0 && *line != '#') {
      if (const char* path = After(line, "image")) {
        if (List->ImageCount == kMaxImages) return EFI_INVALID_PARAMETER;
        List->Images[List->ImageCount++] = path;
      } else if (const char* kernel = After(line, "kernel")) {
        List->Kernel = kernel;
      } else if (const char* command_line = After(line, "cmdline")) {
        List->CommandLine = command_line;
      } else {
        return EFI_INVALID_PARAMETER;
      }
    }
    line = next;
  }
  return List->Kernel != nullptr ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

}  // namespace qemu_loader

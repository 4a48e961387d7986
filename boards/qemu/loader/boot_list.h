// What the loader boots, read from the text file kBootListPath of its
// partition, one statement a line ('#' starts a comment):
//   image <path>      a driver image, loaded and started in file order
//   kernel <path>     the operating-system loader started last
//   cmdline <text>    the kernel's command line (its load options)
#pragma once

#include "uefi/base.h"

namespace qemu_loader {

inline constexpr char kBootListPath[] = "\\loader.cfg";
inline constexpr UINTN kMaxImages = 16;

struct BootList {
  const char* Images[kMaxImages];
  UINTN ImageCount;
  const char* Kernel;
  const char* CommandLine;
};

// Parses Text in place (line ends become terminators); the list points into
// it. EFI_INVALID_PARAMETER for an unknown statement, too many images or no
// kernel.
EFI_STATUS ParseBootList(char* Text, BootList* List);

}  // namespace qemu_loader

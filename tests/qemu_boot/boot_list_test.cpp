// The QEMU loader's boot list (loader.cfg): what it starts, in which order,
// and which files it refuses. The parser is the loader's own source, built
// for the host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boot_list.h"

namespace {

using qemu_loader::BootList;
using qemu_loader::kMaxImages;
using qemu_loader::ParseBootList;

// Holds its own copies of the strings, so a result outlives the text and list local to Parse. A
// kernel or command line that the list leaves null shows up as an empty string.
struct Parsed {
  EFI_STATUS status;
  std::vector<std::string> images;
  std::string kernel;
  std::string command_line;
};

// Takes the text by value because ParseBootList wants a writable buffer.
Parsed Parse(std::string text) {
  BootList list;
  Parsed out;
  out.status = ParseBootList(text.data(), &list);
  for (UINTN i = 0; i < list.ImageCount; ++i) out.images.emplace_back(list.Images[i]);
  if (list.Kernel != nullptr) out.kernel = list.Kernel;
  if (list.CommandLine != nullptr) out.command_line = list.CommandLine;
  return out;
}

// The sample mixes CRLF and LF endings, a comment, a blank line, indentation, a tab separator and
// trailing blanks, and its last line has no newline.
TEST(BootList, ImagesInFileOrderWithKernelAndCommandLine) {
  Parsed p = Parse(
      "# board support first\r\n"
      "image \\qemu_board_support.efi\r\n"
      "  image\t\\northbridge_init.efi  \n"
      "\n"
      "image \\acpi_manager.efi\n"
      "kernel \\vmlinuz\n"
      "cmdline console=ttyS0,115200 acpi=off");
  EXPECT_EQ(p.status, EFI_SUCCESS);
  EXPECT_EQ(p.images, (std::vector<std::string>{"\\qemu_board_support.efi", "\\northbridge_init.efi",
                                                "\\acpi_manager.efi"}));
  EXPECT_EQ(p.kernel, "\\vmlinuz");
  EXPECT_EQ(p.command_line, "console=ttyS0,115200 acpi=off") << "blanks inside the line stay";
}

TEST(BootList, RefusesWhatItCannotBoot) {
  std::string too_many;
  // The inclusive bound writes kMaxImages + 1 lines, one more than fits.
  for (UINTN i = 0; i <= kMaxImages; ++i) too_many += "image \\a.efi\n";
  const struct {
    const char* what;
    // Apart from the first two cases, each text has a valid kernel line, so a missing kernel
    // cannot be what causes the refusal.
    std::string text;
  } cases[] = {
      {"no kernel", "image \\acpi_manager.efi\n"},
      {"empty file", ""},
      {"unknown statement", "kernel \\vmlinuz\nimages \\acpi_manager.efi\n"},
      {"keyword without a blank", "kernel \\vmlinuz\nimage\n"},
      {"more images than the list holds", too_many + "kernel \\vmlinuz\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Parse(c.text).status, EFI_INVALID_PARAMETER) << c.what;
  }
}

}  // namespace

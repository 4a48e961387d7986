// The loader's lines on the firmware console (which U-Boot puts on the
// serial port). Every line starts with kLinePrefix so that a reader of the
// serial log finds them among the firmware's and the kernel's lines.
#pragma once

#include "uefi/system_table.h"

namespace qemu_loader {

inline constexpr char kLinePrefix[] = "dxesim-loader: ";

void ConsoleStart(EFI_SYSTEM_TABLE* SystemTable);

// Pieces of one line: text, numbers in hexadecimal (0x and Digits digits at
// least), and the end of the line.
void Print(const char* Text);
void PrintChars(const UINT8* Chars, UINTN Count);  // fixed-width ASCII fields such as signatures
void PrintHex(UINT64 Value, UINTN Digits = 1);
void PrintDecimal(UINT64 Value);
void EndLine();

// One whole line: the prefix and Text.
void Say(const char* Text);

}  // namespace qemu_loader

/*
 * Widens ASCII text and formatted numbers to CHAR16 and sends them to the firmware's ConOut. The
 * Print functions go through OpenLine, which writes the prefix once a line, and then Output;
 * EndLine sends CR LF and makes the next piece start with the prefix again. Output is dropped
 * until ConsoleStart has stored the console.
 */
#include "console.h"

#include "uefi/protocols/simple_text_output.h"

namespace qemu_loader {

namespace {

constexpr UINTN kChunk = 64;

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* gConsole;
bool gLineOpen;

void Output(const char* Text, UINTN Count) {
  if (gConsole == nullptr) return;
  CHAR16 chunk[kChunk + 1];
  UINTN used = 0;
  for (UINTN i = 0; i < Count; ++i) {
    if (used == kChunk) {
      chunk[used] = 0;
      gConsole->OutputString(gConsole, chunk);
      used = 0;
    }
    const UINT8 c = UINT8(Text[i]);
    // Control and non-ASCII bytes become dots, so a newline inside Text does not break the line.
    chunk[used++] = (c >= 0x20 && c < 0x7F) ? CHAR16(c) : CHAR16('.');
  }
  chunk[used] = 0;
  if (used != 0) gConsole->OutputString(gConsole, chunk);
}

UINTN Length(const char* Text) {
  UINTN n = 0;
  while (Text[n] != 0) ++n;
  return n;
}

void OpenLine() {
  if (gLineOpen) return;
  gLineOpen = true;
  Output(kLinePrefix, Length(kLinePrefix));
}

}  // namespace

void ConsoleStart(EFI_SYSTEM_TABLE* SystemTable) { gConsole = SystemTable->ConOut; }

void Print(const char* Text) {
  OpenLine();
  Output(Text, Length(Text));
}

void PrintChars(const UINT8* Chars, UINTN Count) {
  OpenLine();
  Output(reinterpret_cast<const char*>(Chars), Count);
}

void PrintHex(UINT64 Value, UINTN Digits) {
  constexpr UINTN kMaxDigits = 16;
  char text[2 + kMaxDigits];
  UINTN count = 1;
  while (count < kMaxDigits && (Value >> (4 * count)) != 0) ++count;
  if (Digits > kMaxDigits) Digits = kMaxDigits;
  if (count < Digits) count = Digits;
  text[0] = '0';
  text[1] = 'x';
  for (UINTN i = 0; i < count; ++i) text[2 + i] = "0123456789ABCDEF"[(Value >> (4 * (count - 1 - i))) & 0xF];
  OpenLine();
  Output(text, 2 + count);
}

void PrintDecimal(UINT64 Value) {
  // Twenty digits hold the largest UINT64; they are filled from the end, lowest digit first.
  char text[20];
  UINTN count = 0;
  do {
    text[sizeof(text) - 1 - count++] = char('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  OpenLine();
  Output(text + sizeof(text) - count, count);
}

void EndLine() {
  if (gConsole != nullptr) gConsole->OutputString(gConsole, u"\r\n");
  gLineOpen = false;
}

void Say(const char* Text) {
  Print(Text);
  EndLine();
}

}  // namespace qemu_loader

// Start-up programming of the 8254 interval timer (counters 0 and 1),
// mirrored into the S3 boot script so that resume programs it the same way.
#include "hw/seam.h"
#include "southbridge.h"

namespace southbridge {
namespace {

constexpr UINT16 kCounter0Port = 0x40;
constexpr UINT16 kCounter1Port = 0x41;
constexpr UINT16 kModeCommandPort = 0x43;

// Counter 0: low then high byte, mode 3 (square wave), binary; reload 0
// (65536 counts, about 18.2 Hz). Counter 1: low byte only, mode 2 (rate
// generator), binary; count 18 (about 15 microseconds).
constexpr UINT8 kCounter0Command = 0x36;
constexpr UINT8 kCounter0Reload = 0x00;
constexpr UINT8 kCounter1Command = 0x54;
constexpr UINT8 kCounter1Count = 0x12;

struct PORT_BYTE {
  UINT16 Port;
  UINT8 Value;
};
constexpr PORT_BYTE kCounter0Writes[] = {
    {kModeCommandPort, kCounter0Command}, {kCounter0Port, kCounter0Reload}, {kCounter0Port, kCounter0Reload}};
constexpr PORT_BYTE kCounter1Writes[] = {{kModeCommandPort, kCounter1Command}, {kCounter1Port, kCounter1Count}};

// The group's port writes first, then one boot-script entry per write; the
// script statuses are not acted on.
template <UINTN N>
VOID WriteAndRecord(const PORT_BYTE (&Writes)[N]) {
  for (const PORT_BYTE& w : Writes) hw::IoWrite8(w.Port, w.Value);
  for (const PORT_BYTE& w : Writes)
    RecordBootScriptWrite(EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, EfiBootScriptWidthUint8, w.Port, &w.Value);
}

}  // namespace

VOID Program8254Timer() {
  WriteAndRecord(kCounter0Writes);
  WriteAndRecord(kCounter1Writes);
}

}  // namespace southbridge

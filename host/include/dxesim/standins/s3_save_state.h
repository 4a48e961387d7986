// Stand-in for the S3 save-state driver's EFI_S3_SAVE_STATE_PROTOCOL: Write
// appends I/O, memory and PCI configuration writes to the boot script, which
// the boot summary lists and the simulated S3 resume replays (see
// dxesim/s3_resume.h). Other opcodes are refused with EFI_UNSUPPORTED, as a
// save-state driver built without them answers; Insert, Label and Compare
// likewise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dxesim/platform.h"
#include "uefi/protocols/s3_save_state.h"

namespace dxesim::standins {

struct BootScriptEntry {
  UINTN opcode;  // EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, _MEM_WRITE_ or _PCI_CONFIG_WRITE_
  EFI_BOOT_SCRIPT_WIDTH width;
  UINT64 address;  // port, memory address, or root-bridge PCI address
  UINTN count;
  std::vector<std::uint8_t> data;  // the values as the caller's buffer held them
  std::string by;                   // the image that wrote the entry
};

struct RefusedBootScriptWrite {
  UINTN opcode;
  std::string by;
  EFI_STATUS status;
};

// Bytes of one element of a boot-script width (1, 2, 4 or 8).
unsigned BootScriptElementSize(EFI_BOOT_SCRIPT_WIDTH width);
// Whether the width repeats one element (Fill) or keeps one address (Fifo).
bool BootScriptFill(EFI_BOOT_SCRIPT_WIDTH width);
bool BootScriptFifo(EFI_BOOT_SCRIPT_WIDTH width);

class S3SaveState {
 public:
  S3SaveState();
  S3SaveState(const S3SaveState&) = delete;
  S3SaveState& operator=(const S3SaveState&) = delete;

  EFI_S3_SAVE_STATE_PROTOCOL* protocol() { return &instance_.protocol; }
  EFI_HANDLE handle() const { return handle_; }
  const std::vector<BootScriptEntry>& script() const { return script_; }
  const std::vector<RefusedBootScriptWrite>& refused() const { return refused_; }

 private:
  friend struct S3SaveStateServices;
  friend S3SaveState& InstallS3SaveState(Platform&);
  struct Instance {
    EFI_S3_SAVE_STATE_PROTOCOL protocol;
    S3SaveState* self;
  };
  Instance instance_{};
  EFI_HANDLE handle_ = nullptr;
  std::vector<BootScriptEntry> script_;
  std::vector<RefusedBootScriptWrite> refused_;
};

// Installs the protocol on a new handle.
S3SaveState& InstallS3SaveState(Platform& platform);
// The installed stand-in, or null when the platform has none.
S3SaveState* FindS3SaveState(Platform& platform);

}  // namespace dxesim::standins

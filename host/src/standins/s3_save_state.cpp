/*
 * Keeps a log of the boot script writes that firmware asks to have replayed on S3 resume. Write
 * checks the instance, then Append decodes the variable arguments and stores a copy of the data in
 * script_. An opcode or argument that Append turns down goes to refused_ with its caller and
 * status, as does each Insert on a valid instance. Label and Compare check the instance and report
 * that they are unsupported.
 */
#include "dxesim/standins/s3_save_state.h"

#include "dxesim/handles.h"
#include "dxesim/hex_text.h"
#include "dxesim/standins/keep_alive.h"
#include "installed_instance.h"

namespace dxesim::standins {
namespace {

// The width enumeration runs in groups of four (plain, FIFO, fill), each ordered 8, 16, 32, 64
// bits, so the low two bits give the size in any group.
constexpr UINT32 kWidthSizeMask = 0x3;
constexpr UINT32 kFirstFifoWidth = EfiBootScriptWidthFifoUint8;
constexpr UINT32 kFirstFillWidth = EfiBootScriptWidthFillUint8;

bool Recorded(UINTN opcode) {
  return opcode == EFI_BOOT_SCRIPT_IO_WRITE_OPCODE || opcode == EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE ||
         opcode == EFI_BOOT_SCRIPT_PCI_CONFIG_WRITE_OPCODE;
}

}  // namespace

// The result is in bytes: EfiBootScriptWidthFillUint32 is 10, its low bits are 2, and 1 << 2 gives
// 4.
unsigned BootScriptElementSize(EFI_BOOT_SCRIPT_WIDTH width) { return 1u << (width & kWidthSizeMask); }
bool BootScriptFill(EFI_BOOT_SCRIPT_WIDTH width) { return width >= kFirstFillWidth && width < EfiBootScriptWidthMaximum; }
bool BootScriptFifo(EFI_BOOT_SCRIPT_WIDTH width) { return width >= kFirstFifoWidth && width < kFirstFillWidth; }

struct S3SaveStateServices {
  // The cast back to Instance needs the protocol to be its first member, and is made only after
  // the pointer is known to be installed.
  static S3SaveState* Self(const ServiceCall& call, const EFI_S3_SAVE_STATE_PROTOCOL* This) {
    if (!IsInstalledInstance(call, This, EFI_S3_SAVE_STATE_PROTOCOL_GUID, "EFI_S3_SAVE_STATE_PROTOCOL")) return nullptr;
    return reinterpret_cast<const S3SaveState::Instance*>(This)->self;
  }

  // Logs the refusal and passes the status through, so a caller can return the result directly.
  static EFI_STATUS Refuse(const ServiceCall& call, S3SaveState& self, UINTN opcode, EFI_STATUS status) {
    self.refused_.push_back({opcode, call.caller, status});
    return status;
  }

  // The arguments of the three write opcodes: Width, Address, Count, Buffer.
  static EFI_STATUS Append(const ServiceCall& call, S3SaveState& self, UINTN opcode, __builtin_ms_va_list& args) {
    // This must come before any argument is fetched: other opcodes lay out their arguments
    // differently, and reading them as these four would give nonsense.
    if (!Recorded(opcode)) return Refuse(call, self, opcode, EFI_UNSUPPORTED);
    auto width = static_cast<EFI_BOOT_SCRIPT_WIDTH>(__builtin_va_arg(args, UINT32));
    UINT64 address = __builtin_va_arg(args, UINT64);
    UINTN count = __builtin_va_arg(args, UINTN);
    const void* buffer = __builtin_va_arg(args, const void*);
    if (width >= EfiBootScriptWidthMaximum || count == 0) return Refuse(call, self, opcode, EFI_INVALID_PARAMETER);
    // A fill write repeats one element, so its buffer holds just that one whatever the count. Fill
    // with 32-bit width and count 16 reads 4 bytes; the plain width reads 64.
    std::uint64_t bytes = std::uint64_t(BootScriptElementSize(width)) * (BootScriptFill(width) ? 1 : count);
    // The count limit is tested first, so a product that wrapped for a huge count never reaches
    // the memory check or the copy. The limit holds for fill writes too.
    if (count > (std::uint64_t(1) << 20) || !call.Usable(buffer, bytes, "Buffer"))
      return Refuse(call, self, opcode, EFI_INVALID_PARAMETER);
    const auto* data = static_cast<const std::uint8_t*>(buffer);
    self.script_.push_back({opcode, width, address, count, {data, data + bytes}, call.caller});
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI Write(const EFI_S3_SAVE_STATE_PROTOCOL* This, UINTN OpCode, ...) {
    ServiceCall call("EFI_S3_SAVE_STATE_PROTOCOL.Write", __builtin_return_address(0));
    S3SaveState* self = Self(call, This);
    if (self == nullptr) return EFI_INVALID_PARAMETER;
    // EFIAPI functions use the Microsoft calling convention, so their variable arguments need the
    // matching list type rather than the host's va_list.
    __builtin_ms_va_list args;
    __builtin_ms_va_start(args, OpCode);
    EFI_STATUS status = Append(call, *self, OpCode, args);
    __builtin_ms_va_end(args);
    return status;
  }
  static EFI_STATUS EFIAPI Insert(const EFI_S3_SAVE_STATE_PROTOCOL* This, BOOLEAN, EFI_S3_BOOT_SCRIPT_POSITION*,
                                  UINTN OpCode, ...) {
    ServiceCall call("EFI_S3_SAVE_STATE_PROTOCOL.Insert", __builtin_return_address(0));
    S3SaveState* self = Self(call, This);
    if (self == nullptr) return EFI_INVALID_PARAMETER;
    // The arguments after OpCode are left unread; the opcode alone goes into the refusal log.
    return Refuse(call, *self, OpCode, EFI_UNSUPPORTED);
  }
  static EFI_STATUS EFIAPI Label(const EFI_S3_SAVE_STATE_PROTOCOL* This, BOOLEAN, BOOLEAN,
                                 EFI_S3_BOOT_SCRIPT_POSITION*, const CHAR8*) {
    ServiceCall call("EFI_S3_SAVE_STATE_PROTOCOL.Label", __builtin_return_address(0));
    return Self(call, This) == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI Compare(const EFI_S3_SAVE_STATE_PROTOCOL* This, EFI_S3_BOOT_SCRIPT_POSITION,
                                   EFI_S3_BOOT_SCRIPT_POSITION, UINTN*) {
    ServiceCall call("EFI_S3_SAVE_STATE_PROTOCOL.Compare", __builtin_return_address(0));
    return Self(call, This) == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
  }
};

S3SaveState::S3SaveState() {
  instance_.protocol = {S3SaveStateServices::Write, S3SaveStateServices::Insert, S3SaveStateServices::Label,
                        S3SaveStateServices::Compare};
  instance_.self = this;
}

S3SaveState& InstallS3SaveState(Platform& platform) {
  auto& state = KeepFindable(platform, std::make_unique<S3SaveState>());
  platform.handles().Install(&state.handle_, EFI_S3_SAVE_STATE_PROTOCOL_GUID, state.protocol(), "platform");
  return state;
}

S3SaveState* FindS3SaveState(Platform& platform) { return FindKept<S3SaveState>(platform); }

}  // namespace dxesim::standins

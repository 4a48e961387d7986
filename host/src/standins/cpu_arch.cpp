/*
 * Provides a CPU architecture protocol whose interrupt services act on the hardware model and
 * whose timer is a simple counter. The constructor fills the protocol's function table and stores
 * a back pointer beside it; a service first validates This, then follows that pointer or the
 * current call's platform to the state it needs. Cache flushes and memory attribute changes are
 * accepted without effect, while initialization and handler registration are reported as
 * unsupported.
 */
#include "dxesim/standins/cpu_arch.h"

#include "dxesim/handles.h"
#include "dxesim/hardware.h"
#include "dxesim/standins/keep_alive.h"
#include "installed_instance.h"

namespace dxesim::standins {

struct CpuArchServices {
  // The stand-in behind This when This is an installed instance; else a
  // fault and null (This is never read through before that).
  static CpuArch* Self(const ServiceCall& call, EFI_CPU_ARCH_PROTOCOL* This) {
    // The check has to come first, because the cast below is valid only for a protocol embedded at
    // the start of a CpuArch::Instance.
    if (!IsInstalledInstance(call, This, EFI_CPU_ARCH_PROTOCOL_GUID, "EFI_CPU_ARCH_PROTOCOL")) return nullptr;
    return reinterpret_cast<CpuArch::Instance*>(This)->self;
  }

  static EFI_STATUS EFIAPI FlushDataCache(EFI_CPU_ARCH_PROTOCOL* This, EFI_PHYSICAL_ADDRESS, UINT64,
                                          EFI_CPU_FLUSH_TYPE FlushType) {
    ServiceCall call("EFI_CPU_ARCH_PROTOCOL.FlushDataCache", __builtin_return_address(0));
    if (Self(call, This) == nullptr) return EFI_INVALID_PARAMETER;
    // Nothing is flushed. The flush type is still range checked, so a value at or above the enum's
    // end marker gets EFI_UNSUPPORTED.
    return FlushType < EfiCpuMaxFlushType ? EFI_SUCCESS : EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI EnableInterrupt(EFI_CPU_ARCH_PROTOCOL* This) {
    ServiceCall call("EFI_CPU_ARCH_PROTOCOL.EnableInterrupt", __builtin_return_address(0));
    if (Self(call, This) == nullptr) return EFI_INVALID_PARAMETER;
    call.platform.hardware().SetInterruptsEnabled(true);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI DisableInterrupt(EFI_CPU_ARCH_PROTOCOL* This) {
    ServiceCall call("EFI_CPU_ARCH_PROTOCOL.DisableInterrupt", __builtin_return_address(0));
    if (Self(call, This) == nullptr) return EFI_INVALID_PARAMETER;
    call.platform.hardware().SetInterruptsEnabled(false);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetInterruptState(EFI_CPU_ARCH_PROTOCOL* This, BOOLEAN* State) {
    ServiceCall call("EFI_CPU_ARCH_PROTOCOL.GetInterruptState", __builtin_return_address(0));
    if (Self(call, This) == nullptr) return EFI_INVALID_PARAMETER;
    // State is checked before the hardware is asked, so an unusable pointer is never written.
    if (!call.Usable(State, sizeof(*State), "State")) return EFI_INVALID_PARAMETER;
    *State = call.platform.hardware().InterruptsEnabled() ? TRUE : FALSE;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Init(EFI_CPU_ARCH_PROTOCOL* This, EFI_CPU_INIT_TYPE) {
    ServiceCall call("EFI_CPU_ARCH_PROTOCOL.Init", __builtin_return_address(0));
    // Called for its fault alone: a bad This is recorded, but the status is EFI_UNSUPPORTED either
    // way.
    Self(call, This);
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI RegisterInterruptHandler(EFI_CPU_ARCH_PROTOCOL* This, EFI_EXCEPTION_TYPE,
                                                    EFI_CPU_INTERRUPT_HANDLER) {
    ServiceCall call("EFI_CPU_ARCH_PROTOCOL.RegisterInterruptHandler", __builtin_return_address(0));
    // As in Init, the result is dropped because it cannot change the status.
    Self(call, This);
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI GetTimerValue(EFI_CPU_ARCH_PROTOCOL* This, UINT32 TimerIndex, UINT64* TimerValue,
                                         UINT64* TimerPeriod) {
    ServiceCall call("EFI_CPU_ARCH_PROTOCOL.GetTimerValue", __builtin_return_address(0));
    CpuArch* self = Self(call, This);
    if (self == nullptr) return EFI_INVALID_PARAMETER;
    // TimerPeriod is optional and may be null; TimerValue is required. Both are checked before any
    // state changes, so a rejected call neither counts as a read nor moves the counter.
    if (!call.Usable(TimerValue, sizeof(*TimerValue), "TimerValue") ||
        (TimerPeriod != nullptr && !call.Usable(TimerPeriod, sizeof(*TimerPeriod), "TimerPeriod")))
      return EFI_INVALID_PARAMETER;
    if (TimerIndex >= This->NumberOfTimers) return EFI_INVALID_PARAMETER;
    // Counted before the injected failure is considered, so failing reads show up in the total
    // too.
    ++self->timer_reads_;
    // A configured error leaves the counter and both outputs untouched.
    if (EFI_ERROR(self->fail_timer_with_)) return self->fail_timer_with_;
    constexpr std::uint64_t kTicksPerRead = 1000;
    // Time advances by reads, not by the host clock, so runs are repeatable and a loop polling for
    // a later value makes progress. With the counter at 5000 the next read returns 6000; at a
    // period of 1,000,000 fs that step stands for one microsecond.
    self->counter_ += kTicksPerRead;
    *TimerValue = self->counter_;
    if (TimerPeriod != nullptr) *TimerPeriod = self->period_fs_;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SetMemoryAttributes(EFI_CPU_ARCH_PROTOCOL* This, EFI_PHYSICAL_ADDRESS, UINT64, UINT64) {
    ServiceCall call("EFI_CPU_ARCH_PROTOCOL.SetMemoryAttributes", __builtin_return_address(0));
    if (Self(call, This) == nullptr) return EFI_INVALID_PARAMETER;
    return EFI_SUCCESS;
  }
};

// Wires the function table and the back pointer that Self follows. The back pointer holds this
// object's address, so the object must stay where it was built.
CpuArch::CpuArch(std::uint64_t timer_period_fs) : period_fs_(timer_period_fs) {
  EFI_CPU_ARCH_PROTOCOL& p = instance_.protocol;
  p.FlushDataCache = CpuArchServices::FlushDataCache;
  p.EnableInterrupt = CpuArchServices::EnableInterrupt;
  p.DisableInterrupt = CpuArchServices::DisableInterrupt;
  p.GetInterruptState = CpuArchServices::GetInterruptState;
  p.Init = CpuArchServices::Init;
  p.RegisterInterruptHandler = CpuArchServices::RegisterInterruptHandler;
  p.GetTimerValue = CpuArchServices::GetTimerValue;
  p.SetMemoryAttributes = CpuArchServices::SetMemoryAttributes;
  // GetTimerValue compares its index with this member, so index 0 is the one it accepts.
  p.NumberOfTimers = 1;
  p.DmaBufferAlignment = 64;
  instance_.self = this;
}

CpuArch& InstallCpuArch(Platform& platform, std::uint64_t timer_period_fs) {
  // The object is handed over before its interface is registered, since the handle database gets
  // an address inside it.
  auto& cpu = KeepWithPlatform(platform, std::make_unique<CpuArch>(timer_period_fs));
  platform.handles().Install(&cpu.handle_, EFI_CPU_ARCH_PROTOCOL_GUID, cpu.protocol(), "platform");
  return cpu;
}

}  // namespace dxesim::standins

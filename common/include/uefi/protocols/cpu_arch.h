// EFI_CPU_ARCH_PROTOCOL (PI 1.7, volume 2, section 12.3): the processor's
// architectural services. acpi_manager only reads the period of timer 0.
#pragma once

#include "uefi/base.h"

// Describes the processor driver's function table as it lies in memory, so a caller that finds it
// by GUID can call through it, passing the table itself as This. Slots that are not called still
// have to be declared, because they put GetTimerValue at the offset the driver filled in. The
// enums fix the width and values of the arguments.
constexpr EFI_GUID EFI_CPU_ARCH_PROTOCOL_GUID = MakeGuid("26BACCB1-6F42-11D4-BCE7-0080C73C8881");

struct EFI_CPU_ARCH_PROTOCOL;

// Values count from 0, so EfiCpuMaxFlushType is 3: a bound, not a kind of flush.
enum EFI_CPU_FLUSH_TYPE : UINT32 {
  EfiCpuFlushTypeWriteBackInvalidate,
  EfiCpuFlushTypeWriteBack,
  EfiCpuFlushTypeInvalidate,
  EfiCpuMaxFlushType
};

enum EFI_CPU_INIT_TYPE : UINT32 { EfiCpuInit, EfiCpuMaxInitType };

using EFI_EXCEPTION_TYPE = INTN;

// The interrupted context; on x64 a pointer to the saved register frame.
union EFI_SYSTEM_CONTEXT {
  // Both members share the same eight bytes, so the choice of member changes only the name.
  VOID* SystemContextIa32;
  VOID* SystemContextX64;
};
static_assert(sizeof(EFI_SYSTEM_CONTEXT) == 8);

using EFI_CPU_INTERRUPT_HANDLER = VOID(EFIAPI*)(EFI_EXCEPTION_TYPE InterruptType, EFI_SYSTEM_CONTEXT SystemContext);

struct EFI_CPU_ARCH_PROTOCOL {
  EFI_STATUS(EFIAPI* FlushDataCache)(EFI_CPU_ARCH_PROTOCOL* This, EFI_PHYSICAL_ADDRESS Start, UINT64 Length,
                                     EFI_CPU_FLUSH_TYPE FlushType);
  EFI_STATUS(EFIAPI* EnableInterrupt)(EFI_CPU_ARCH_PROTOCOL* This);
  EFI_STATUS(EFIAPI* DisableInterrupt)(EFI_CPU_ARCH_PROTOCOL* This);
  EFI_STATUS(EFIAPI* GetInterruptState)(EFI_CPU_ARCH_PROTOCOL* This, BOOLEAN* State);
  EFI_STATUS(EFIAPI* Init)(EFI_CPU_ARCH_PROTOCOL* This, EFI_CPU_INIT_TYPE InitType);
  EFI_STATUS(EFIAPI* RegisterInterruptHandler)(EFI_CPU_ARCH_PROTOCOL* This, EFI_EXCEPTION_TYPE InterruptType,
                                               EFI_CPU_INTERRUPT_HANDLER InterruptHandler);
  // TimerPeriod (optional) receives the length of one tick in femtoseconds.
  EFI_STATUS(EFIAPI* GetTimerValue)(EFI_CPU_ARCH_PROTOCOL* This, UINT32 TimerIndex, UINT64* TimerValue,
                                    UINT64* TimerPeriod);
  EFI_STATUS(EFIAPI* SetMemoryAttributes)(EFI_CPU_ARCH_PROTOCOL* This, EFI_PHYSICAL_ADDRESS BaseAddress,
                                          UINT64 Length, UINT64 Attributes);
  // Plain data, not a call. Valid TimerIndex values for GetTimerValue run from 0 to NumberOfTimers
  // - 1.
  UINT32 NumberOfTimers;
  UINT32 DmaBufferAlignment;
};
// Six pointers come first: 6 * 8 = 0x30.
static_assert(offsetof(EFI_CPU_ARCH_PROTOCOL, GetTimerValue) == 0x30);
static_assert(offsetof(EFI_CPU_ARCH_PROTOCOL, NumberOfTimers) == 0x40);
static_assert(sizeof(EFI_CPU_ARCH_PROTOCOL) == 0x48);

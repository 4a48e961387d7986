// The memory boot services as drivers call them: AllocatePages, FreePages,
// GetMemoryMap, AllocatePool, FreePool, CopyMem and SetMem.
#include <cstring>
#include <string>

#include "dxesim/events.h"
#include "dxesim/memory.h"

namespace dxesim {

struct MemoryServices {
  // Boot services end with ExitBootServices: a later call is a fault.
  static bool Ended(const ServiceCall& call) {
    if (!call.platform.events().BootServicesExited()) return false;
    call.Fault("boot service called after ExitBootServices");
    return true;
  }
  // The allocation services end with boot services too, and run at
  // TPL_NOTIFY or below (a firmware core guards its memory map with a
  // TPL_NOTIFY lock): a call above is a fault, carried out all the same.
  // Both checks are two loads and compares on every call; the faults are
  // recorded out of line.
  static bool AllocationEnded(const ServiceCall& call) {
    const EventCore& events = call.platform.events();
    if (events.BootServicesExited() || events.CurrentTpl() > TPL_NOTIFY) [[unlikely]]
      return AllocationRefused(call);
    return false;
  }
  [[gnu::cold, gnu::noinline]] static bool AllocationRefused(const ServiceCall& call) {
    if (Ended(call)) return true;
    call.Fault("called at TPL " + std::to_string(call.platform.events().CurrentTpl()) +
               "; the memory allocation services may only be called at TPL_NOTIFY or below");
    return false;
  }

  static EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                         EFI_PHYSICAL_ADDRESS* Memory) {
    ServiceCall call("AllocatePages", __builtin_return_address(0));
    if (AllocationEnded(call)) return EFI_UNSUPPORTED;
    PhysicalMemory& memory = call.platform.memory();
    return memory.AllocatePages(call.service, memory.InternStable(call.caller), Type, MemoryType, Pages, Memory,
                                memory.InternStable(call.Requester()));
  }

  static EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
    ServiceCall call("FreePages", __builtin_return_address(0));
    if (AllocationEnded(call)) return EFI_UNSUPPORTED;
    PhysicalMemory& memory = call.platform.memory();
    return memory.FreePages(call.service, memory.InternStable(call.caller), Memory, Pages);
  }

  static EFI_STATUS EFIAPI GetMemoryMap(UINTN* MemoryMapSize, EFI_MEMORY_DESCRIPTOR* MemoryMap, UINTN* MapKey,
                                        UINTN* DescriptorSize, UINT32* DescriptorVersion) {
    ServiceCall call("GetMemoryMap", __builtin_return_address(0));
    if (AllocationEnded(call)) return EFI_UNSUPPORTED;
    return call.platform.memory().GetMemoryMap(call.service, call.caller, MemoryMapSize, MemoryMap, MapKey,
                                               DescriptorSize, DescriptorVersion);
  }

  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID** Buffer) {
    ServiceCall call("AllocatePool", __builtin_return_address(0));
    if (AllocationEnded(call)) return EFI_UNSUPPORTED;
    PhysicalMemory& memory = call.platform.memory();
    const std::string& requester = call.Requester();
    const PhysicalMemory::Name caller = memory.InternStable(call.caller);
    return memory.AllocatePool(call.service, caller, PoolType, Size, Buffer,
                               &requester == &call.caller ? caller : memory.InternStable(requester));
  }

  static EFI_STATUS EFIAPI FreePool(VOID* Buffer) {
    ServiceCall call("FreePool", __builtin_return_address(0));
    if (AllocationEnded(call)) return EFI_UNSUPPORTED;
    PhysicalMemory& memory = call.platform.memory();
    return memory.FreePool(call.service, memory.InternStable(call.caller), Buffer);
  }

  // Overlapping ranges copy as if through a temporary buffer. A range that
  // touches unmapped or unallocated simulated memory is refused with a fault
  // instead of crashing the host or scribbling over someone's freed memory.
  static VOID EFIAPI CopyMem(VOID* Destination, const VOID* Source, UINTN Length) {
    ServiceCall call("CopyMem", __builtin_return_address(0));
    if (Ended(call)) return;
    if (Length == 0) return;
    const PhysicalMemory& memory = call.platform.memory();
    std::string why;
    if (!memory.Accessible(reinterpret_cast<std::uint64_t>(Destination), Length, &why)) {
      call.Fault("Destination: " + why);
      return;
    }
    if (!memory.Accessible(reinterpret_cast<std::uint64_t>(Source), Length, &why)) {
      call.Fault("Source: " + why);
      return;
    }
    std::memmove(Destination, Source, Length);
  }

  static VOID EFIAPI SetMem(VOID* Buffer, UINTN Size, UINT8 Value) {
    ServiceCall call("SetMem", __builtin_return_address(0));
    if (Ended(call)) return;
    if (Size == 0) return;
    std::string why;
    if (!call.platform.memory().Accessible(reinterpret_cast<std::uint64_t>(Buffer), Size, &why)) {
      call.Fault("Buffer: " + why);
      return;
    }
    std::memset(Buffer, Value, Size);
  }
};

void PhysicalMemory::FillBootServices(EFI_BOOT_SERVICES& bs) {
  bs.AllocatePages = &MemoryServices::AllocatePages;
  bs.FreePages = &MemoryServices::FreePages;
  bs.GetMemoryMap = &MemoryServices::GetMemoryMap;
  bs.AllocatePool = &MemoryServices::AllocatePool;
  bs.FreePool = &MemoryServices::FreePool;
  bs.CopyMem = &MemoryServices::CopyMem;
  bs.SetMem = &MemoryServices::SetMem;
}

}  // namespace dxesim

// A test-only driver image: runs the common start step and installs
// SUPPORT_PROBE_PROTOCOL on its image handle. Built several times from this
// one source (support_probe, state_probe_a, state_probe_b) to show that
// images share no state.
#include "support_probe.h"

#include "support/compare.h"
#include "support/config_table.h"
#include "support/cpu.h"
#include "support/events.h"
#include "support/hob_lookup.h"
#include "support/pch.h"
#include "support/pci_config.h"
#include "support/pcd.h"
#include "support/pool.h"
#include "support/status_code.h"

namespace {

using namespace support;

// Publishes the support helpers and the addresses of the image's driver-wide variables as one
// protocol, so that a test can call the helpers as code running inside this image. The wrappers
// give each helper a plain EFIAPI signature and forward to it, and gProbe gathers them in a table.
// The entry point runs the common start step first, because it then uses gDriver.BootServices to
// install the table on the image handle. The state behind the pointers belongs to the image, so
// images built from this source can be compared with each other.
VOID* EFIAPI ProbeAllocateBootPool(UINTN Size) { return AllocateBootPool(Size); }
VOID* EFIAPI ProbeAllocateZeroBootPool(UINTN Size) { return AllocateZeroBootPool(Size); }
EFI_STATUS EFIAPI ProbeLocateStatusCodeService() { return LocateStatusCodeService(); }
EFI_STATUS EFIAPI ProbeReportProgressCode(UINT32 Type, UINT32 Value) { return ReportProgressCode(Type, Value); }
VOID* EFIAPI ProbeLocateGuidHob(const EFI_GUID* Guid) { return LocateGuidHob(Guid); }
VOID* EFIAPI ProbeFindConfigurationTable(const EFI_SYSTEM_TABLE* SystemTable, const EFI_GUID* Guid) {
  return FindConfigurationTable(SystemTable, Guid);
}
EFI_STATUS EFIAPI ProbeCreateReadyToBootEvent(EFI_EVENT_NOTIFY NotifyFunction, VOID* Context, EFI_EVENT* Event) {
  return CreateReadyToBootEvent(NotifyFunction, Context, Event);
}
EFI_STATUS EFIAPI ProbeRegisterProtocolCallback(const EFI_GUID* ProtocolGuid, EFI_EVENT_NOTIFY NotifyFunction,
                                                EFI_EVENT* Event, VOID** Registration) {
  return RegisterProtocolCallback(ProtocolGuid, NotifyFunction, Event, Registration);
}
PCD_PROTOCOL* EFIAPI ProbeGetPcdProtocol() { return GetPcdProtocol(); }
INTN EFIAPI ProbeCompareBytes(const VOID* A, const VOID* B, UINTN Length) { return CompareBytes(A, B, Length); }
// Passing *Ecx instead of the pointer selects the ReadCpuid overload that takes ECX itself, so Ecx
// must point to a value even if the caller has no sub-leaf in mind.
UINT32 EFIAPI ProbeReadCpuidInOutEcx(UINT32 Leaf, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx) {
  return ReadCpuid(Leaf, Eax, Ebx, *Ecx, Edx);
}
// Passing the pointer unchanged selects the other overload, the one for a leaf without an input
// ECX.
UINT32 EFIAPI ProbeReadCpuidLeafOnly(UINT32 Leaf, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx) {
  return ReadCpuid(Leaf, Eax, Ebx, Ecx, Edx);
}
BOOLEAN EFIAPI ProbeReadInterruptFlag() { return ReadInterruptFlag(); }
VOID EFIAPI ProbeClearInterruptFlag() { ClearInterruptFlag(); }
VOID EFIAPI ProbeSetInterruptFlag() { SetInterruptFlag(); }
UINT8 EFIAPI ProbePciCfgRead8(UINT64 Address) { return PciCfgRead8(Address); }
UINT16 EFIAPI ProbePciCfgRead16(UINT64 Address) { return PciCfgRead16(Address); }
UINT32 EFIAPI ProbePciCfgRead32(UINT64 Address) { return PciCfgRead32(Address); }
UINT8 EFIAPI ProbePciCfgWrite8(UINT64 Address, UINT8 Value) { return PciCfgWrite8(Address, Value); }
UINT8 EFIAPI ProbePciCfgOr8(UINT64 Address, UINT8 Mask) { return PciCfgOr8(Address, Mask); }
UINT32 EFIAPI ProbeQueryPchSeries() { return QueryPchSeries(); }
UINT32 EFIAPI ProbeQueryPchGeneration() { return QueryPchGeneration(); }
UINT8 EFIAPI ProbeQueryPchMaxRootPorts() { return QueryPchMaxRootPorts(); }
VOID EFIAPI ProbeFreeBootPool(VOID* Buffer) { FreeBootPool(Buffer); }
// Splits the returned block into an address and a flag. Page is written on every call, whatever
// the allocation gave, so it must not be null, and the caller has to keep both values for
// ProbeFreeLowBlock.
VOID* EFIAPI ProbeAllocateLowBlock(EFI_MEMORY_TYPE Type, UINTN Size, BOOLEAN* Page) {
  const LowBlock block = AllocateLowBlock(Type, Size);
  *Page = block.Page ? TRUE : FALSE;
  return block.Address;
}
// Needs the same address and flag that the allocation gave. Comparing with FALSE turns any
// non-zero BOOLEAN into true.
VOID EFIAPI ProbeFreeLowBlock(VOID* Address, BOOLEAN Page) { FreeLowBlock({Address, Page != FALSE}); }

// The entries are matched to the protocol's fields by position, so both lists must change
// together. Neighbours with the same signature, such as the two PCH queries returning UINT32,
// could be swapped without a compile error.
SUPPORT_PROBE_PROTOCOL gProbe = {
    &gDriver,
    &gStatusCodeProtocol,
    &gPcdProtocol,
    &gPchSeriesCache,
    &gPchGenerationCache,
    ProbeAllocateBootPool,
    ProbeAllocateZeroBootPool,
    ProbeLocateStatusCodeService,
    ProbeReportProgressCode,
    ProbeLocateGuidHob,
    ProbeFindConfigurationTable,
    ProbeCreateReadyToBootEvent,
    ProbeRegisterProtocolCallback,
    ProbeGetPcdProtocol,
    ProbeCompareBytes,
    ProbeReadCpuidInOutEcx,
    ProbeReadCpuidLeafOnly,
    ProbeReadInterruptFlag,
    ProbeClearInterruptFlag,
    ProbeSetInterruptFlag,
    ProbePciCfgRead8,
    ProbePciCfgRead16,
    ProbePciCfgRead32,
    ProbePciCfgWrite8,
    ProbePciCfgOr8,
    ProbeQueryPchSeries,
    ProbeQueryPchGeneration,
    ProbeQueryPchMaxRootPorts,
    ProbeFreeBootPool,
    ProbeAllocateLowBlock,
    ProbeFreeLowBlock,
};

}  // namespace

DXE_DRIVER_ENTRY(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  CommonDriverStart(ImageHandle, SystemTable);
  // The service takes a pointer to a handle. A non-null handle gets the interface added to it,
  // while a null one would make the service create a new handle.
  EFI_HANDLE handle = ImageHandle;
  return gDriver.BootServices->InstallProtocolInterface(&handle, &SUPPORT_PROBE_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                                        &gProbe);
}

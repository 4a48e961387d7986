// The host side of the hardware seam: the functions the driver images'
// inline accessors call. The executable that loads the images exports them;
// each names the calling image from its return address.
#include "dxesim/hardware.h"

#define DXESIM_SEAM extern "C" __attribute__((visibility("default")))

namespace {

dxesim::HardwareModel& Hardware() { return dxesim::Platform::Current().hardware(); }
const std::string& Caller(const void* return_address) {
  return dxesim::Platform::Current().ImageAt(return_address);
}

}  // namespace

DXESIM_SEAM UINT32 DxeSimSeamIoRead(UINT16 port, UINT32 width) {
  return Hardware().IoRead(port, width, Caller(__builtin_return_address(0)));
}

DXESIM_SEAM void DxeSimSeamIoWrite(UINT16 port, UINT32 width, UINT32 value) {
  Hardware().IoWrite(port, width, value, Caller(__builtin_return_address(0)));
}

DXESIM_SEAM UINT64 DxeSimSeamMmioRead(UINT64 address, UINT32 width) {
  return Hardware().MmioRead(address, width, Caller(__builtin_return_address(0)));
}

DXESIM_SEAM void DxeSimSeamMmioWrite(UINT64 address, UINT32 width, UINT64 value) {
  Hardware().MmioWrite(address, width, value, Caller(__builtin_return_address(0)));
}

DXESIM_SEAM void DxeSimSeamCpuid(UINT32 leaf, UINT32 subleaf, hw::CpuidResult* result) {
  const dxesim::ServiceCall call("Cpuid", __builtin_return_address(0));
  if (!call.Usable(result, sizeof(*result), "result")) return;
  *result = Hardware().Cpuid(leaf, subleaf);
}

DXESIM_SEAM UINT64 DxeSimSeamReadFlags() { return Hardware().ReadFlags(); }

DXESIM_SEAM void DxeSimSeamCli() { Hardware().SetInterruptsEnabled(false); }

DXESIM_SEAM void DxeSimSeamSti() { Hardware().SetInterruptsEnabled(true); }

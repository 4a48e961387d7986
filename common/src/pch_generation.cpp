#include "hw/seam.h"
#include "support/pch.h"

namespace support {

UINT32 gPchGenerationCache = PCH_GENERATION_UNKNOWN;

UINT32 QueryPchGeneration() {
  if (gPchGenerationCache != PCH_GENERATION_UNKNOWN) return gPchGenerationCache;
  UINT16 id = hw::MmioRead16(PCH_LPC_DEVICE_ID_MMIO);
  gPchGenerationCache = ClassifyPchId(kPchGenerationTable, id, PCH_GENERATION_UNKNOWN);
  return gPchGenerationCache;
}

}  // namespace support

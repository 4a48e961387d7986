#include "hw/seam.h"
#include "support/pch.h"

namespace support {

UINT32 gPchSeriesCache = PCH_SERIES_UNKNOWN;

UINT32 QueryPchSeries() {
  if (gPchSeriesCache != PCH_SERIES_UNKNOWN) return gPchSeriesCache;
  UINT16 id = hw::MmioRead16(PCH_LPC_DEVICE_ID_MMIO);
  gPchSeriesCache = ClassifyPchId(kPchSeriesTable, id, PCH_SERIES_UNKNOWN);
  return gPchSeriesCache;
}

}  // namespace support

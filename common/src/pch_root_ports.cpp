#include "support/pch.h"

namespace support {

UINT8 QueryPchMaxRootPorts() {
  UINT32 series = QueryPchSeries();
  if (series == PCH_SERIES_LP) return kPchLpRootPorts;
  if (series != PCH_SERIES_H) return kPchUnknownRootPorts;
  UINT32 generation = QueryPchGeneration();
  for (const PCH_ROOT_PORTS& row : kPchRootPortTable)
    if (row.Series == series && row.Generation == generation) return row.RootPorts;
  return kPchUnknownRootPorts;
}

}  // namespace support

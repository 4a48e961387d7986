// Which platform controller hub (PCH) the board carries, told by the device
// identifier of its LPC bridge (bus 0, device 31, function 0), read through
// the memory-mapped configuration window. Each answer is kept per driver; an
// identifier no table knows gives "unknown", which is not kept, so it is read
// again on the next call.
#pragma once

#include "uefi/base.h"

namespace support {

// 16-bit device identifier of the LPC bridge in the configuration window at
// 0xF0000000.
inline constexpr UINT64 PCH_LPC_DEVICE_ID_MMIO = 0xF00F8002;

inline constexpr UINT32 PCH_SERIES_H = 1;
inline constexpr UINT32 PCH_SERIES_LP = 2;
inline constexpr UINT32 PCH_SERIES_UNKNOWN = 3;
inline constexpr UINT32 PCH_GENERATION_1 = 1;
inline constexpr UINT32 PCH_GENERATION_2 = 2;
inline constexpr UINT32 PCH_GENERATION_UNKNOWN = 3;

// A run of device identifiers First..Last (inclusive) and what they mean.
struct PCH_ID_RANGE {
  UINT16 First;
  UINT16 Last;
  UINT32 Value;
};

inline constexpr PCH_ID_RANGE kPchSeriesTable[] = {
    {0xA141, 0xA14B, PCH_SERIES_H}, {0xA14D, 0xA14E, PCH_SERIES_H},  {0xA150, 0xA154, PCH_SERIES_H},
    {0xA156, 0xA156, PCH_SERIES_H}, {0xA2C0, 0xA2C1, PCH_SERIES_H},  {0xA2C3, 0xA2C9, PCH_SERIES_H},
    {0xA2CE, 0xA2D4, PCH_SERIES_H}, {0x9D41, 0x9D43, PCH_SERIES_LP}, {0x9D46, 0x9D46, PCH_SERIES_LP},
    {0x9D48, 0x9D48, PCH_SERIES_LP}, {0x9D4B, 0x9D4B, PCH_SERIES_LP}, {0x9D4E, 0x9D4E, PCH_SERIES_LP},
    {0x9D50, 0x9D53, PCH_SERIES_LP}, {0x9D56, 0x9D56, PCH_SERIES_LP}, {0x9D58, 0x9D58, PCH_SERIES_LP},
};

// The LP-series identifiers and the first H-series ones are the first
// generation; 0xA2C0 and 0xA2D0 are too, although their neighbours are the
// second.
inline constexpr PCH_ID_RANGE kPchGenerationTable[] = {
    {0x9D41, 0x9D43, PCH_GENERATION_1}, {0x9D46, 0x9D46, PCH_GENERATION_1}, {0x9D48, 0x9D48, PCH_GENERATION_1},
    {0x9D4B, 0x9D4B, PCH_GENERATION_1}, {0x9D4E, 0x9D4E, PCH_GENERATION_1}, {0x9D50, 0x9D53, PCH_GENERATION_1},
    {0x9D56, 0x9D56, PCH_GENERATION_1}, {0x9D58, 0x9D58, PCH_GENERATION_1}, {0xA141, 0xA14B, PCH_GENERATION_1},
    {0xA14D, 0xA14E, PCH_GENERATION_1}, {0xA150, 0xA154, PCH_GENERATION_1}, {0xA156, 0xA156, PCH_GENERATION_1},
    {0xA2C0, 0xA2C0, PCH_GENERATION_1}, {0xA2D0, 0xA2D0, PCH_GENERATION_1}, {0xA2C1, 0xA2C1, PCH_GENERATION_2},
    {0xA2C3, 0xA2C9, PCH_GENERATION_2}, {0xA2CE, 0xA2CF, PCH_GENERATION_2}, {0xA2D1, 0xA2D4, PCH_GENERATION_2},
};

// Root ports by series and generation; the generation is consulted only for
// the H series.
struct PCH_ROOT_PORTS {
  UINT32 Series;
  UINT32 Generation;
  UINT8 RootPorts;
};
inline constexpr PCH_ROOT_PORTS kPchRootPortTable[] = {
    {PCH_SERIES_H, PCH_GENERATION_1, 0x14},
    {PCH_SERIES_H, PCH_GENERATION_2, 0x18},
    {PCH_SERIES_H, PCH_GENERATION_UNKNOWN, 0},
};
inline constexpr UINT8 kPchLpRootPorts = 0x0C;
inline constexpr UINT8 kPchUnknownRootPorts = 0;

// The Value of the range holding Id, or Unknown.
template <UINTN N>
constexpr UINT32 ClassifyPchId(const PCH_ID_RANGE (&Table)[N], UINT16 Id, UINT32 Unknown) {
  for (const PCH_ID_RANGE& r : Table)
    if (r.First <= Id && Id <= r.Last) return r.Value;
  return Unknown;
}

// Number of identifiers a table gives Value.
template <UINTN N>
constexpr UINTN CountPchIds(const PCH_ID_RANGE (&Table)[N], UINT32 Value) {
  UINTN count = 0;
  for (const PCH_ID_RANGE& r : Table)
    if (r.Value == Value) count += UINTN(r.Last - r.First + 1);
  return count;
}

static_assert(CountPchIds(kPchSeriesTable, PCH_SERIES_H) == 35);
static_assert(CountPchIds(kPchSeriesTable, PCH_SERIES_LP) == 13);
static_assert(CountPchIds(kPchGenerationTable, PCH_GENERATION_1) == 34);
static_assert(CountPchIds(kPchGenerationTable, PCH_GENERATION_2) == 14);
static_assert(ClassifyPchId(kPchSeriesTable, 0xA2D0, PCH_SERIES_UNKNOWN) == PCH_SERIES_H);
static_assert(ClassifyPchId(kPchGenerationTable, 0xA2D0, PCH_GENERATION_UNKNOWN) == PCH_GENERATION_1);

// Driver-wide identification caches; PCH_SERIES_UNKNOWN (3) until a known
// identifier has been read.
extern UINT32 gPchSeriesCache;
extern UINT32 gPchGenerationCache;

// PCH_SERIES_H, PCH_SERIES_LP or PCH_SERIES_UNKNOWN.
UINT32 QueryPchSeries();
// PCH_GENERATION_1, PCH_GENERATION_2 or PCH_GENERATION_UNKNOWN.
UINT32 QueryPchGeneration();
// PCI Express root ports of the PCH: 20, 24, 12 or 0.
UINT8 QueryPchMaxRootPorts();

}  // namespace support

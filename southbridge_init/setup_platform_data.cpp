// "SetupPlatformData": what the setup front end shows of the PCH (its
// sideband code, whether it is an LP part, the LPC bridge's revision).
#include "hw/seam.h"
#include "southbridge.h"
#include "support/driver_support.h"
#include "support/pch.h"
#include "support/pci_config.h"
#include "support/setup_variable.h"

namespace southbridge {
namespace {

// The sideband register that reports the code: port 0xCF, register 0x0200.
constexpr UINT64 kPchSidebandCodeRegister = 0xFDCF0200;
constexpr UINT32 kSidebandCodeValid = 0x80000000;
constexpr unsigned kSidebandCodeShift = 28;
constexpr UINT32 kSidebandCodeMask = 0x7;

// The code for each value of the register's field, LP series and the others.
struct SIDEBAND_CODE_ROW {
  UINT8 LpSeries;
  UINT8 OtherSeries;
};
constexpr SIDEBAND_CODE_ROW kSidebandCodeTable[] = {{3, 4}, {4, 5}, {5, 9}, {9, 12}, {10, 13}};

constexpr const CHAR16* kSetupPlatformDataName = u"SetupPlatformData";

// "SetupPlatformData", 10 bytes.
struct __attribute__((packed)) SETUP_PLATFORM_DATA {
  UINT8 SidebandCode;  // 0xFF when the PCH reports none
  UINT8 Present;       // always 1
  UINT8 Reserved[5];
  UINT8 LpSeries;      // 1 on an LP-series PCH
  UINT8 Reserved2;
  UINT8 LpcRevision;   // revision of bus 0, device 31, function 0
};
static_assert(sizeof(SETUP_PLATFORM_DATA) == 10);
static_assert(offsetof(SETUP_PLATFORM_DATA, LpSeries) == 7);
static_assert(offsetof(SETUP_PLATFORM_DATA, LpcRevision) == 9);

constexpr UINT8 kNoSidebandCode = 0xFF;
constexpr support::PCI_CFG_ADDRESS kLpcRevisionId = support::PciCfgAddress(0, 31, 0, 0x08);
static_assert(kLpcRevisionId == 0xF8008);

}  // namespace

UINT8 QueryPchSidebandCode() {
  UINT32 value = hw::MmioRead32(kPchSidebandCodeRegister);
  if ((value & kSidebandCodeValid) == 0) return 0;
  UINT32 field = (value >> kSidebandCodeShift) & kSidebandCodeMask;
  if (field >= sizeof kSidebandCodeTable / sizeof kSidebandCodeTable[0]) return 0;
  const SIDEBAND_CODE_ROW& row = kSidebandCodeTable[field];
  return support::QueryPchSeries() == support::PCH_SERIES_LP ? row.LpSeries : row.OtherSeries;
}

VOID PublishSetupPlatformData() {
  SETUP_PLATFORM_DATA data = {};
  UINT8 code = QueryPchSidebandCode();
  data.SidebandCode = code == 0 ? kNoSidebandCode : code;
  data.Present = 1;
  data.LpSeries = support::QueryPchSeries() == support::PCH_SERIES_LP ? 1 : 0;
  data.LpcRevision = support::PciCfgRead8(kLpcRevisionId);
  support::gDriver.RuntimeServices->SetVariable(kSetupPlatformDataName, &support::SETUP_VARIABLE_GUID,
                                                EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof data, &data);
}

}  // namespace southbridge

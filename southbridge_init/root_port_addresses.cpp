// The root ports' _ADR in the DSDT: the PCH assigns its root ports to PCI
// functions in a board-specific order, so the function number (the low byte
// of each "RPxx" device's _ADR integer) is set to what the controllers
// report. The scan relies on the shape every root port starts with:
//   "RPxx"  NameOp  "_ADR"  integer prefix  integer (low byte: function)
// and never reads or writes past the table's Length.
#include "acpi_table_steps.h"
#include "root_ports.h"
#include "support/pch.h"
#include "support/pci_config.h"

namespace southbridge {
namespace {

constexpr support::PCI_CFG_ADDRESS kLpcDeviceId = support::PciCfgAddress(0, 31, 0, 0x02);
static_assert(kLpcDeviceId == 0xF8002);

constexpr UINTN kNameSegSize = 4;
constexpr UINTN kAdrOffset = kNameSegSize + 1;       // after the NameOp
constexpr UINTN kFunctionOffset = kAdrOffset + kNameSegSize + 1;  // after the integer prefix
constexpr UINTN kAfterPatch = kFunctionOffset + 1;
constexpr UINTN kAfterUnpatchedName = kAdrOffset + 1;
// Root ports every PCH series names; the H series names all 24.
constexpr UINTN kRootPortsOfEverySeries = 12;
constexpr UINT8 kFunctionsPerDevice = 8;

// The root-port index "RP01".."RP24" names, or kRootPortCount.
UINTN RootPortNamed(const UINT8* Name) {
  if (Name[0] != 'R' || Name[1] != 'P' || Name[2] < '0' || Name[2] > '9' || Name[3] < '0' || Name[3] > '9')
    return kRootPortCount;
  const UINTN number = UINTN(Name[2] - '0') * 10 + UINTN(Name[3] - '0');
  return number >= 1 && number <= kRootPortCount ? number - 1 : kRootPortCount;
}

bool IsAdr(const UINT8* Name) { return Name[0] == '_' && Name[1] == 'A' && Name[2] == 'D' && Name[3] == 'R'; }

}  // namespace

VOID PatchRootPortAddresses(EFI_ACPI_DESCRIPTION_HEADER* Dsdt) {
  // The series afresh from the LPC bridge, not the identification cache.
  const UINT32 series =
      support::ClassifyPchId(support::kPchSeriesTable, support::PciCfgRead16(kLpcDeviceId), support::PCH_SERIES_UNKNOWN);
  const UINTN patchedPorts = series == support::PCH_SERIES_H ? kRootPortCount : kRootPortsOfEverySeries;

  UINT8 functionMap[kRootPortCount];
  for (UINTN i = 0; i < kRootPortCount; ++i) functionMap[i] = UINT8(i % kFunctionsPerDevice);
  for (UINTN i = 0; i < support::QueryPchMaxRootPorts() && i < kRootPortCount; ++i) {
    UINT8 device = 0, function = 0;
    if (!EFI_ERROR(GetRootPortLocation(i, &device, &function))) functionMap[i] = function;
  }

  auto* bytes = reinterpret_cast<UINT8*>(Dsdt);
  const UINTN length = Dsdt->Length;
  bool changed = false;
  for (UINTN p = 0; p + kNameSegSize <= length;) {
    const UINTN port = RootPortNamed(bytes + p);
    if (port >= patchedPorts) {
      ++p;
      continue;
    }
    if (p + kAfterPatch > length || !IsAdr(bytes + p + kAdrOffset)) {
      p += kAfterUnpatchedName;
      continue;
    }
    changed |= bytes[p + kFunctionOffset] != functionMap[port];
    bytes[p + kFunctionOffset] = functionMap[port];
    p += kAfterPatch;
  }
  // The table stays valid for the operating system: a changed function
  // byte is balanced in the checksum.
  if (changed) SetAcpiChecksum(Dsdt);
}

}  // namespace southbridge

// The root hot-plug controllers: the PCH's root-port devices 0x1C, 0x1D and
// 0x1B (all eight functions each) and the north bridge's ports at device 1
// (functions 0-2), each named by the device path PciRoot(0)/Pci(device,
// function).
#include "hot_plug.h"
#include "support/pool.h"

namespace southbridge {
namespace {

#pragma pack(push, 1)
struct HPC_DEVICE_PATH {
  ACPI_HID_DEVICE_PATH Root;
  PCI_DEVICE_PATH Pci;
  EFI_END_DEVICE_PATH End;
};
#pragma pack(pop)
static_assert(sizeof(HPC_DEVICE_PATH) == 22);

constexpr HPC_DEVICE_PATH HpcDevicePath(const ROOT_HPC& Hpc) {
  return {{{ACPI_DEVICE_PATH, ACPI_DP, {sizeof(ACPI_HID_DEVICE_PATH), 0}}, EisaPnpId(kPnpPciRootBridge), 0},
          {{HARDWARE_DEVICE_PATH, HW_PCI_DP, {sizeof(PCI_DEVICE_PATH), 0}}, Hpc.Function, Hpc.Device},
          {{END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_END_DEVICE_PATH), 0}}}};
}

struct ROOT_HPC_PATHS {
  HPC_DEVICE_PATH Path[kRootHpcCount];
};
constexpr ROOT_HPC_PATHS MakeRootHpcPaths() {
  ROOT_HPC_PATHS paths = {};
  for (UINTN n = 0; n < kRootHpcCount; ++n) paths.Path[n] = HpcDevicePath(RootHpcTable.Hpc[n]);
  return paths;
}
constinit ROOT_HPC_PATHS gRootHpcPaths = MakeRootHpcPaths();

struct ROOT_HPC_LIST {
  EFI_HPC_LOCATION Location[kRootHpcCount];
};
constexpr ROOT_HPC_LIST MakeRootHpcList() {
  ROOT_HPC_LIST list = {};
  for (UINTN n = 0; n < kRootHpcCount; ++n)
    list.Location[n] = {&gRootHpcPaths.Path[n].Root.Header, &gRootHpcPaths.Path[n].Root.Header};
  return list;
}
// Both device paths of each entry name the same static path.
constinit ROOT_HPC_LIST RootHpcList = MakeRootHpcList();

}  // namespace

EFI_STATUS EFIAPI GetRootHpcList(EFI_PCI_HOT_PLUG_INIT_PROTOCOL*, UINTN* HpcCount, EFI_HPC_LOCATION** HpcList) {
  if (HpcCount == nullptr || HpcList == nullptr) return EFI_INVALID_PARAMETER;
  *HpcCount = kRootHpcCount;
  *HpcList = RootHpcList.Location;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI InitializeRootHpc(EFI_PCI_HOT_PLUG_INIT_PROTOCOL*, EFI_DEVICE_PATH_PROTOCOL*, UINT64, EFI_EVENT Event,
                                    EFI_HPC_STATE* HpcState) {
  if (HpcState == nullptr) return EFI_INVALID_PARAMETER;
  if (Event != nullptr) support::BootServices()->SignalEvent(Event);
  *HpcState = EFI_HPC_STATE_INITIALIZED;
  return EFI_SUCCESS;
}

}  // namespace southbridge

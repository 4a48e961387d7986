// The controller-policy entry: the controller at PciRoot(0)/Pci(0x14,0x0)
// with policy value 0x40, handed to CONTROLLER_POLICY_PROTOCOL.
#include "southbridge.h"
#include "support/driver_support.h"
#include "support/pool.h"
#include "uefi/protocols/controller_policy.h"

namespace southbridge {
namespace {

// PciRoot(0)/Pci(0x14,0x0): an ACPI node (_HID PNP0A03, _UID 0), a PCI node
// and the end node.
struct __attribute__((packed)) CONTROLLER_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL AcpiHeader;
  UINT32 Hid;
  UINT32 Uid;
  PCI_DEVICE_PATH Pci;
  EFI_END_DEVICE_PATH End;
};
// 12 + 6 + 4 bytes. Packing matters because a reader steps from node to node by the length in each
// header, so padding would break the walk.
static_assert(sizeof(CONTROLLER_DEVICE_PATH) == 22);

constexpr UINT8 ACPI_DP = 0x01;
constexpr UINT32 kPciRootHid = 0x0A0341D0;  // EISA ID of PNP0A03
constexpr UINT8 kAcpiNodeLength = 12;
constexpr UINT8 kPciNodeLength = 6;
constexpr UINT8 kEndNodeLength = 4;
constexpr UINT8 kControllerDevice = 0x14;
constexpr UINT64 kControllerPolicyValue = 0x40;

// Each length is stored low byte first and must equal the size of its node, header included: 4 + 4
// + 4 = 12 for the ACPI node. In the PCI node the function comes before the device.
const CONTROLLER_DEVICE_PATH kControllerDevicePath = {
    {ACPI_DEVICE_PATH, ACPI_DP, {kAcpiNodeLength, 0}},
    kPciRootHid,
    0,
    {{HARDWARE_DEVICE_PATH, HW_PCI_DP, {kPciNodeLength, 0}}, 0x00, kControllerDevice},
    {{END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {kEndNodeLength, 0}}},
};

const CONTROLLER_POLICY_ENTRY ControllerPolicyEntry = {
    kControllerPolicyValue, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(&kControllerDevicePath)};

}  // namespace

VOID EFIAPI ControllerPolicyNotify(EFI_EVENT Event, VOID*) {
  EFI_BOOT_SERVICES* bs = support::gDriver.BootServices;
  CONTROLLER_POLICY_PROTOCOL* policy = nullptr;
  if (!EFI_ERROR(bs->LocateProtocol(&CONTROLLER_POLICY_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID**>(&policy))) &&
      policy != nullptr) {
    // An array of one pointer. It is not freed here because the protocol's Entries goes on
    // pointing to it; if the allocation fails, the protocol is left unchanged.
    auto** entries = static_cast<const CONTROLLER_POLICY_ENTRY**>(support::AllocateBootPool(sizeof(VOID*)));
    if (entries != nullptr) {
      entries[0] = &ControllerPolicyEntry;
      policy->Entries = entries;
      policy->EntryCount = 1;
    }
  }
  // Closed on every path, so the entry is offered once and not retried.
  bs->CloseEvent(Event);
}

}  // namespace southbridge

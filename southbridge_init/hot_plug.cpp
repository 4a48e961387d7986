// EFI_PCI_HOT_PLUG_INIT_PROTOCOL on a handle of its own; its members are in
// hot_plug_controllers.cpp and hot_plug_padding.cpp.
#include "hot_plug.h"
#include "southbridge.h"
#include "support/driver_support.h"
#include "support/pool.h"
#include "uefi/protocols/pci_hot_plug_init.h"

namespace southbridge {
namespace {

// The instance record: a reserved word, its handle and the protocol.
struct PCI_HOT_PLUG_INSTANCE {
  UINT64 Reserved;
  EFI_HANDLE Handle;
  EFI_PCI_HOT_PLUG_INIT_PROTOCOL HotPlugInit;
};
static_assert(sizeof(PCI_HOT_PLUG_INSTANCE) == 40);
static_assert(offsetof(PCI_HOT_PLUG_INSTANCE, HotPlugInit) == 16);

}  // namespace

VOID InstallHotPlugInit() {
  auto* instance = static_cast<PCI_HOT_PLUG_INSTANCE*>(support::AllocateZeroBootPool(sizeof(PCI_HOT_PLUG_INSTANCE)));
  if (instance == nullptr) return;
  instance->HotPlugInit = {GetRootHpcList, InitializeRootHpc, GetResourcePadding};
  support::gDriver.BootServices->InstallProtocolInterface(&instance->Handle, &EFI_PCI_HOT_PLUG_INIT_PROTOCOL_GUID,
                                                          EFI_NATIVE_INTERFACE, &instance->HotPlugInit);
}

}  // namespace southbridge

// The MCFG: where the memory-mapped PCI Express configuration window lies
// (base 0xF0000000, segment 0, buses 0-127), handed to the ACPI table
// protocol once it exists.
#include "acpi/mcfg.h"
#include "acpi/oem_defaults.h"
#include "northbridge.h"
#include "support/pool.h"
#include "uefi/protocols/acpi_table.h"

namespace northbridge {
namespace {

constexpr UINT64 kPciExpressBaseAddress = 0xF0000000;
constexpr UINT16 kPciSegment = 0;
constexpr UINT8 kStartBus = 0;
constexpr UINT8 kEndBus = 0x7F;
constexpr AcpiSignature kMcfgCreatorId("MSFT");
constexpr UINT32 kMcfgCreatorRevision = 0x00000097;

// Fills a zeroed buffer with the table; the checksum is left to the ACPI
// table protocol.
VOID BuildMcfg(EFI_ACPI_MCFG_TABLE* Table) {
  Table->Header.Signature = EFI_ACPI_MCFG_TABLE::kSignature.Value;
  Table->Header.Length = sizeof(EFI_ACPI_MCFG_TABLE);
  Table->Header.Revision = EFI_ACPI_MCFG_REVISION;
  for (UINTN i = 0; i < sizeof Table->Header.OemId; ++i) Table->Header.OemId[i] = kDefaultOemId[i];
  Table->Header.OemTableId = kDefaultOemTableId;
  Table->Header.OemRevision = kDefaultOemRevision;
  Table->Header.CreatorId = kMcfgCreatorId.Value;
  Table->Header.CreatorRevision = kMcfgCreatorRevision;
  Table->Allocation.BaseAddress = kPciExpressBaseAddress;
  Table->Allocation.PciSegmentGroupNumber = kPciSegment;
  Table->Allocation.StartBusNumber = kStartBus;
  Table->Allocation.EndBusNumber = kEndBus;
}

}  // namespace

VOID EFIAPI InstallMcfgTable(EFI_EVENT Event, VOID*) {
  EFI_BOOT_SERVICES* bs = support::BootServices();
  VOID* interface = nullptr;
  // Signalled before the protocol exists: the event stays armed.
  if (EFI_ERROR(bs->LocateProtocol(&EFI_ACPI_TABLE_PROTOCOL_GUID, nullptr, &interface)) || interface == nullptr)
    return;
  auto* table = static_cast<EFI_ACPI_MCFG_TABLE*>(support::AllocateBootPool(sizeof(EFI_ACPI_MCFG_TABLE)));
  if (table == nullptr) return;  // tried again at the next signal
  bs->SetMem(table, sizeof *table, 0);
  BuildMcfg(table);
  auto* acpi_table = static_cast<EFI_ACPI_TABLE_PROTOCOL*>(interface);
  UINTN key = 0;
  acpi_table->InstallAcpiTable(acpi_table, table, sizeof *table, &key);
  support::FreeBootPool(table);
  bs->CloseEvent(Event);
  if (Event == gMcfgEvent) gMcfgEvent = nullptr;
}

}  // namespace northbridge

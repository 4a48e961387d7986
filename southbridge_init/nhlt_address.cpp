// The NHLT's address in the platform NVS area, where the board's ASL finds
// it, published at the very end of boot (exit boot services or legacy boot)
// so that a table added after ready to boot is still found.
#include "acpi/rsdp.h"
#include "acpi/rsdt.h"
#include "southbridge.h"
#include "support/config_table.h"
#include "support/driver_support.h"

namespace southbridge {
namespace {

constexpr AcpiSignature kNhltSignature("NHLT");
constexpr UINT32 kHeaderLength = sizeof(EFI_ACPI_DESCRIPTION_HEADER);

UINT32 Signature(const VOID* Table) {
  UINT32 signature = 0;
  __builtin_memcpy(&signature, Table, sizeof signature);
  return signature;
}

// The root table at Address when it carries Expected, else null.
const EFI_ACPI_DESCRIPTION_HEADER* RootTable(UINT64 Address, AcpiSignature Expected) {
  if (Address == 0) return nullptr;
  const auto* table = reinterpret_cast<const EFI_ACPI_DESCRIPTION_HEADER*>(Address);
  return Signature(table) == Expected.Value ? table : nullptr;
}

// The first table the root table lists whose signature is NHLT, or 0. Only
// whole entries inside the table's Length are read.
UINT64 FindNhlt(const EFI_ACPI_DESCRIPTION_HEADER* Root, UINT32 EntrySize) {
  UINT32 length = Root->Length;
  if (length <= kHeaderLength) return 0;
  const auto* entries = reinterpret_cast<const UINT8*>(Root) + kHeaderLength;
  UINT32 count = (length - kHeaderLength) / EntrySize;
  for (UINT32 i = 0; i < count; ++i) {
    UINT64 address = 0;
    __builtin_memcpy(&address, entries + UINTN(i) * EntrySize, EntrySize);
    if (address != 0 && Signature(reinterpret_cast<const VOID*>(address)) == kNhltSignature.Value) return address;
  }
  return 0;
}

}  // namespace

VOID PublishNhltAddress() {
  const auto* rsdp = static_cast<const EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER*>(
      support::FindConfigurationTable(support::gDriver.SystemTable, &EFI_ACPI_20_TABLE_GUID));
  if (rsdp == nullptr) return;
  UINT64 nhlt = 0;
  if (const EFI_ACPI_DESCRIPTION_HEADER* xsdt = RootTable(rsdp->XsdtAddress, EFI_ACPI_EXTENDED_SYSTEM_DESCRIPTION_TABLE::kSignature)) {
    nhlt = FindNhlt(xsdt, EFI_ACPI_XSDT_ENTRY_SIZE);
  } else if (const EFI_ACPI_DESCRIPTION_HEADER* rsdt = RootTable(rsdp->RsdtAddress, EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_TABLE::kSignature)) {
    nhlt = FindNhlt(rsdt, EFI_ACPI_RSDT_ENTRY_SIZE);
  } else {
    return;
  }
  if (nhlt == 0) return;
  if (gSouthbridge.PlatformNvsArea == nullptr &&
      EFI_ERROR(support::gDriver.BootServices->LocateProtocol(
          &PLATFORM_NVS_AREA_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID**>(&gSouthbridge.PlatformNvsArea)))) {
    gSouthbridge.PlatformNvsArea = nullptr;
    return;
  }
  if (gSouthbridge.PlatformNvsArea == nullptr || gSouthbridge.PlatformNvsArea->Area == nullptr) return;
  __builtin_memcpy(static_cast<UINT8*>(gSouthbridge.PlatformNvsArea->Area) + PLATFORM_NVS_NHLT_ADDRESS_OFFSET, &nhlt,
                   sizeof nhlt);
}

VOID EFIAPI ExitBootServicesNotify(EFI_EVENT Event, VOID*) {
  PublishNhltAddress();
  support::gDriver.BootServices->CloseEvent(Event);
}

VOID EFIAPI LegacyBootNotify(EFI_EVENT Event, VOID*) {
  support::gDriver.BootServices->CloseEvent(Event);
  PublishNhltAddress();
}

}  // namespace southbridge

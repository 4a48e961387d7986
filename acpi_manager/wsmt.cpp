// Ready-to-boot: the Windows SMM Security Mitigations Table. Whatever WSMT
// is stored first is replaced by the platform's, which claims no
// protections.
#include "acpi/wsmt.h"

#include "acpi_protocols.h"
#include "driver_start.h"
#include "platform_tables/built_in_tables.h"
#include "support/pool.h"

namespace acpi_manager {

namespace {

constexpr UINTN kWsmtVersionLevel = 4;
constexpr UINT32 kWsmtProtectionFlags = 0;

// The handle of the stored WSMT with the lowest index, or 0.
UINTN FindStoredWsmt() {
  EFI_BOOT_SERVICES* bs = support::BootServices();
  for (INTN index = 0;; ++index) {
    VOID* copy = nullptr;
    EFI_ACPI_TABLE_VERSION version = 0;
    UINTN handle = 0;
    if (EFI_ERROR(gAcpiSupportProtocol.GetAcpiTable(&gAcpiSupportProtocol, index, &copy, &version, &handle)))
      return 0;
    const bool isWsmt = IsTable<EFI_ACPI_WSMT_TABLE>(static_cast<EFI_ACPI_DESCRIPTION_HEADER*>(copy));
    bs->FreePool(copy);
    if (isWsmt) return handle;
  }
}

}  // namespace

VOID EFIAPI InstallWsmt(EFI_EVENT /*Event*/, VOID* /*Context*/) {
  const UINTN stored = FindStoredWsmt();
  if (stored != 0) gAcpiTableProtocol.UninstallAcpiTable(&gAcpiTableProtocol, stored);

  EFI_ACPI_WSMT_TABLE wsmt;
  __builtin_memset(&wsmt, 0, sizeof(wsmt));
  FillTableHeader(EFI_ACPI_WSMT_TABLE::kSignature, &wsmt.Header, kWsmtVersionLevel);
  wsmt.Header.Length = sizeof(wsmt);
  wsmt.Header.Revision = EFI_ACPI_WSMT_REVISION;
  wsmt.ProtectionFlags = kWsmtProtectionFlags;

  UINTN key = 0;
  gAcpiTableProtocol.InstallAcpiTable(&gAcpiTableProtocol, &wsmt, sizeof(wsmt), &key);
}

}  // namespace acpi_manager

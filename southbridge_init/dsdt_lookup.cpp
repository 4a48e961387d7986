// The DSDT the FADTs point at, found through the SDT protocol's copies of
// the stored tables. Only an address that is the key of a stored DSDT is
// taken: the patch writes into that table in place.
#include "acpi/fadt.h"
#include "acpi_table_steps.h"
#include "support/pool.h"
#include "uefi/protocols/acpi_sdt.h"

namespace southbridge {
namespace {

using FADT = EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE;
constexpr EFI_ACPI_TABLE_VERSION kAcpi20And30And40 =
    EFI_ACPI_TABLE_VERSION_2_0 | EFI_ACPI_TABLE_VERSION_3_0 | EFI_ACPI_TABLE_VERSION_4_0;
static_assert(kAcpi20And30And40 == 0x1C);

// The FADT field at Offset, when the copy's Length reaches past it.
template <typename Field>
Field FadtField(const EFI_ACPI_SDT_HEADER* Fadt, UINTN Offset) {
  Field value = 0;
  if (Fadt->Length >= Offset + sizeof(Field)) __builtin_memcpy(&value, reinterpret_cast<const UINT8*>(Fadt) + Offset, sizeof(Field));
  return value;
}

// Whether Address is the key of a stored DSDT: the SDT protocol opens only
// stored DSDTs and SSDTs by key.
bool IsStoredDsdt(EFI_ACPI_SDT_PROTOCOL* Sdt, UINT64 Address) {
  EFI_ACPI_HANDLE handle = nullptr;
  if (EFI_ERROR(Sdt->OpenSdt(UINTN(Address), &handle))) return false;
  Sdt->Close(handle);
  return IsTable<EFI_ACPI_DIFFERENTIATED_SYSTEM_DESCRIPTION_TABLE>(
      reinterpret_cast<const EFI_ACPI_DESCRIPTION_HEADER*>(UINTN(Address)));
}

}  // namespace

EFI_STATUS FindDsdt(EFI_ACPI_DESCRIPTION_HEADER** Dsdt) {
  EFI_ACPI_SDT_PROTOCOL* sdt = nullptr;
  EFI_STATUS status =
      support::BootServices()->LocateProtocol(&EFI_ACPI_SDT_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID**>(&sdt));
  if (EFI_ERROR(status)) return status;
  UINT64 dsdt32 = 0, dsdt64 = 0;
  bool noted32 = false, noted64 = false;
  for (UINTN index = 0; !(noted32 && noted64); ++index) {
    EFI_ACPI_SDT_HEADER* table = nullptr;
    EFI_ACPI_TABLE_VERSION version = 0;
    UINTN key = 0;
    status = sdt->GetAcpiTable(index, &table, &version, &key);
    if (EFI_ERROR(status)) break;
    if (table->Signature == FADT::kSignature.Value) {
      if (version == EFI_ACPI_TABLE_VERSION_1_0B) {
        dsdt32 = FadtField<UINT32>(table, offsetof(FADT, DSDT));
        noted32 = true;
      }
      if ((version & kAcpi20And30And40) != 0) {
        dsdt64 = FadtField<UINT64>(table, offsetof(FADT, X_DSDT));
        noted64 = true;
      }
    }
    support::FreeBootPool(table);
  }
  const UINT64 address = dsdt64 != 0 ? dsdt64 : dsdt32;
  if (address == 0) return EFI_ERROR(status) ? status : EFI_NOT_FOUND;
  if (!IsStoredDsdt(sdt, address)) return EFI_NOT_FOUND;
  *Dsdt = reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER*>(UINTN(address));
  return EFI_SUCCESS;
}

}  // namespace southbridge

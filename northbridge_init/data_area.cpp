// The display-output list and the option bytes in the graphics data area
// that another driver shares through NB_DATA_AREA_PROTOCOL.
#include "northbridge.h"
#include "support/pool.h"
#include "uefi/protocols/nb_data_area.h"

namespace northbridge {
namespace {

// ACPI output-device identifiers (bits 11:8 the display type, 3:0 the
// index): one VGA-class output, the internal flat panel, six external
// digital outputs.
constexpr UINT32 kDisplayOutputs[] = {0x100, 0x400, 0x300, 0x301, 0x302, 0x303, 0x304, 0x305};
static_assert(sizeof kDisplayOutputs / sizeof kDisplayOutputs[0] == kNbDataAreaOutputListEntries);
constexpr UINT8 kOutputFlags = 0x0F;
constexpr UINT8 kDisplayEnable = 1;

VOID WriteUint32(UINT8* At, UINT32 Value) { __builtin_memcpy(At, &Value, sizeof Value); }

// The option from a freshly read setup record. Without pool for the record
// the option has no source but its default, which is what an unreadable
// "Setup" gives as well.
UINT8 FreshDataAreaOption() {
  auto* record = static_cast<NB_SETUP_DATA*>(support::AllocateBootPool(kNbSetupDataSize));
  if (record == nullptr) return kDataAreaOptionDefault;
  ReadNorthbridgeSetupData(support::RuntimeServices(), record);
  const UINT8 option = record->DataAreaOption;
  support::FreeBootPool(record);
  return option;
}

}  // namespace

VOID EFIAPI FillNbDataArea(EFI_EVENT Event, VOID*) {
  EFI_BOOT_SERVICES* bs = support::BootServices();
  const UINT8 option = FreshDataAreaOption();
  VOID* interface = nullptr;
  if (!EFI_ERROR(bs->LocateProtocol(&NB_DATA_AREA_PROTOCOL_GUID, nullptr, &interface)) && interface != nullptr &&
      static_cast<NB_DATA_AREA_PROTOCOL*>(interface)->Area != nullptr) {
    UINT8* area = static_cast<NB_DATA_AREA_PROTOCOL*>(interface)->Area;
    for (UINTN i = 0; i < kNbDataAreaOutputListEntries; ++i)
      WriteUint32(area + kNbDataAreaOutputList + 4 * i, kDisplayOutputs[i]);
    area[kNbDataAreaOutputCount] = UINT8(kNbDataAreaOutputListEntries);
    area[kNbDataAreaOutputFlags] = kOutputFlags;
    area[kNbDataAreaDisplayEnable] = kDisplayEnable;
    area[kNbDataAreaSetupOption] = option;
  }
  bs->CloseEvent(Event);
}

}  // namespace northbridge

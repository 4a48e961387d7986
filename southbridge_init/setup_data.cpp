// The south bridge's setup record: defaults, then the "Setup" bytes the
// variable holds.
#include "setup_data.h"

namespace southbridge {

VOID ApplySouthbridgeSetup(EFI_RUNTIME_SERVICES*, VOID* Record, const support::SETUP_IMAGE& Setup, BOOLEAN) {
  auto* record = static_cast<SB_SETUP_DATA*>(Record);
  for (const SB_SETUP_FIELD& field : kSbSetupFields) record->Bytes[field.Position] = field.Default;
  if (Setup.Bytes == nullptr) return;
  // A shorter "Setup" leaves the fields whose bytes it does not hold at
  // their defaults.
  for (const SB_SETUP_FIELD& field : kSbSetupFields)
    support::CopySetupByte(Setup, field.SetupPosition, record->Bytes[field.Position]);
}

VOID NoteSouthbridgeSetupSource(EFI_RUNTIME_SERVICES*, VOID* Record, const support::SETUP_IMAGE& Setup, BOOLEAN) {
  auto* record = static_cast<SB_SETUP_DATA*>(Record);
  UINT16 size = Setup.Bytes == nullptr ? 0 : UINT16(Setup.Size);
  record->Bytes[kSbSetupRevisionPosition] = kSbSetupDataRevision;
  record->Bytes[kSbSetupSourceSizePosition] = UINT8(size);
  record->Bytes[kSbSetupSourceSizePosition + 1] = UINT8(size >> 8);
}

const support::SETUP_HOOK SetupHookList[] = {ApplySouthbridgeSetup, NoteSouthbridgeSetupSource, nullptr};

VOID ReadSouthbridgeSetupData(EFI_RUNTIME_SERVICES* Services, SB_SETUP_DATA* Record) {
  for (UINT8& byte : Record->Bytes) byte = 0;
  UINT8 buffer[support::kSetupVariableSize];
  support::SETUP_IMAGE setup = support::ReadSetupVariable(Services, buffer);
  support::RunSetupHooks(SetupHookList, Services, Record, setup, FALSE);
}

}  // namespace southbridge

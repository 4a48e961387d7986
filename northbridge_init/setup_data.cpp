// The north bridge's setup record: "Setup" read into a bounded image, then
// the driver's setup-hook list run over the record.
#include "northbridge.h"
#include "support/setup_hooks.h"

namespace northbridge {
namespace {

// Every field gets its default; positions no operation reads default to 0.
// With "Setup" read, the fields with a "Setup" position take its byte.
VOID ApplyNorthbridgeSetup(EFI_RUNTIME_SERVICES*, VOID* Record, const support::SETUP_IMAGE& Setup, BOOLEAN) {
  auto* record = static_cast<NB_SETUP_DATA*>(Record);
  auto* bytes = reinterpret_cast<UINT8*>(record);
  for (UINTN i = sizeof record->Signature; i < kNbSetupDataSize; ++i) bytes[i] = 0;
  record->DataAreaOption = kDataAreaOptionDefault;
  record->MemoryCeilingOption = kMemoryCeilingOptionDefault;
  if (Setup.Bytes == nullptr) return;
  support::CopySetupByte(Setup, kSetupDataAreaOption, record->DataAreaOption);
  support::CopySetupByte(Setup, kSetupMemoryCeilingOption, record->MemoryCeilingOption);
}

VOID FinishNorthbridgeSetup(EFI_RUNTIME_SERVICES*, VOID* Record, const support::SETUP_IMAGE&, BOOLEAN) {
  static_cast<NB_SETUP_DATA*>(Record)->FinishedFlag = 0;
}

constexpr support::SETUP_HOOK kNorthbridgeSetupHookList[] = {&ApplyNorthbridgeSetup, &FinishNorthbridgeSetup,
                                                            nullptr};

}  // namespace

VOID ReadNorthbridgeSetupData(EFI_RUNTIME_SERVICES* Services, NB_SETUP_DATA* Record) {
  Record->Signature = kNbSetupDataSignature;
  UINT8 buffer[support::kSetupVariableSize];
  const support::SETUP_IMAGE setup = support::ReadSetupVariable(Services, buffer);
  support::RunSetupHooks(kNorthbridgeSetupHookList, Services, Record, setup, FALSE);
}

}  // namespace northbridge

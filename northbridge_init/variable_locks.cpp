// Lock requests for the two memory-configuration variables the earlier boot
// phase keeps: later writes of them are to be refused.
#include "northbridge.h"
#include "support/pool.h"

namespace northbridge {

VARIABLE_LOCK_REQUEST_PROTOCOL* gVariableLock;

namespace {

struct LOCKED_VARIABLE {
  const CHAR16* Name;
  EFI_GUID Vendor;
};
// In the order the requests are made.
constexpr LOCKED_VARIABLE kLockedMemoryVariables[] = {
    {u"MemoryConfig", MakeGuid("C94F8C4D-9B9A-45FE-8A55-238B67302643")},  // MEMORY_CONFIG_VARIABLE_GUID
    {u"SaPegData", MakeGuid("B414CAF8-8225-4D6F-B918-CDE5CB84CF0B")},     // SA_PEG_DATA_VARIABLE_GUID
};

}  // namespace

VOID EFIAPI LockMemoryVariables(EFI_EVENT Event, VOID*) {
  EFI_BOOT_SERVICES* bs = support::BootServices();
  if (Event != nullptr) bs->CloseEvent(Event);
  if (gVariableLock == nullptr) {
    VOID* interface = nullptr;
    if (EFI_ERROR(bs->LocateProtocol(&VARIABLE_LOCK_REQUEST_PROTOCOL_GUID, nullptr, &interface))) return;
    gVariableLock = static_cast<VARIABLE_LOCK_REQUEST_PROTOCOL*>(interface);
  }
  if (gVariableLock == nullptr) return;
  for (const LOCKED_VARIABLE& variable : kLockedMemoryVariables)
    gVariableLock->RequestToLock(gVariableLock, variable.Name, &variable.Vendor);
}

}  // namespace northbridge

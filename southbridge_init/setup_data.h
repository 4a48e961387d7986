// SB_SETUP_DATA: the south bridge's private setup record, built from "Setup"
// by the driver's setup-hook list.
#pragma once

#include "support/setup_hooks.h"

namespace southbridge {

inline constexpr UINTN kSbSetupDataSize = 1889;

// Positions of the record and the "Setup" bytes they come from.
struct SB_SETUP_FIELD {
  UINTN Position;
  UINTN SetupPosition;
  UINT8 Default;
};
inline constexpr SB_SETUP_FIELD kReadyToBootMessageFlag = {24, 2397, 0};
inline constexpr SB_SETUP_FIELD kOptionGateEnable = {71, 2442, 0};
inline constexpr SB_SETUP_FIELD kSataDeviceFlagOption = {194, 2562, 0};
inline constexpr SB_SETUP_FIELD kDevice31Function3Option = {1378, 3576, 0};
inline constexpr SB_SETUP_FIELD kSbSetupFields[] = {kReadyToBootMessageFlag, kOptionGateEnable, kSataDeviceFlagOption,
                                                    kDevice31Function3Option};

// The record, as 1889 bytes; the named positions are read through
// SetupDataByte.
struct __attribute__((packed)) SB_SETUP_DATA {
  UINT8 Bytes[kSbSetupDataSize];
};
static_assert(sizeof(SB_SETUP_DATA) == kSbSetupDataSize);
static_assert(kDevice31Function3Option.Position < kSbSetupDataSize);

inline UINT8 SetupDataByte(const SB_SETUP_DATA& Record, const SB_SETUP_FIELD& Field) {
  return Record.Bytes[Field.Position];
}

// Record positions only the second hook writes: the revision of the record
// layout (always kSbSetupDataRevision) and the number of "Setup" bytes the
// record was built from (0 when "Setup" could not be read), 16-bit.
inline constexpr UINTN kSbSetupRevisionPosition = 0;
inline constexpr UINT8 kSbSetupDataRevision = 1;
inline constexpr UINTN kSbSetupSourceSizePosition = 1;

// The south bridge's hook list: ApplySouthbridgeSetup, then the hook that
// notes the record's revision and source, then the terminating null.
extern const support::SETUP_HOOK SetupHookList[];

VOID ApplySouthbridgeSetup(EFI_RUNTIME_SERVICES* Services, VOID* Record, const support::SETUP_IMAGE& Setup,
                           BOOLEAN PhaseFlag);
VOID NoteSouthbridgeSetupSource(EFI_RUNTIME_SERVICES* Services, VOID* Record, const support::SETUP_IMAGE& Setup,
                                BOOLEAN PhaseFlag);

// Fills Record: zeros, then the hooks over "Setup" as it reads now (or over
// no image when it cannot be read).
VOID ReadSouthbridgeSetupData(EFI_RUNTIME_SERVICES* Services, SB_SETUP_DATA* Record);

}  // namespace southbridge

// The memory-information HOB: three facts for the platform data, and the
// timings of the active profile of the populated channel copied into
// "Setup". Every read of the HOB is bounded by the HOB's own length.
#include "hob_data_view.h"
#include "northbridge.h"
#include "support/hob_lookup.h"
#include "support/pool.h"
#include "uefi/memory_info_hob.h"
#include "uefi/protocols/setup_option_query.h"

namespace northbridge {
namespace {

// A profile field and the "Setup" position it is copied to, with the width
// of the field.
struct TIMING_COPY {
  UINTN ProfileOffset;
  UINTN Width;
  UINTN SetupPosition;
};
constexpr TIMING_COPY kTimingCopies[] = {
    {offsetof(MEMORY_TIMING_PROFILE, Timing06), 1, 1901}, {offsetof(MEMORY_TIMING_PROFILE, Timing08), 1, 1902},
    {offsetof(MEMORY_TIMING_PROFILE, Timing0A), 2, 1903}, {offsetof(MEMORY_TIMING_PROFILE, Timing0C), 2, 1905},
    {offsetof(MEMORY_TIMING_PROFILE, Timing0E), 1, 1907}, {offsetof(MEMORY_TIMING_PROFILE, Timing10), 2, 1908},
    {offsetof(MEMORY_TIMING_PROFILE, Timing12), 2, 1910}, {offsetof(MEMORY_TIMING_PROFILE, Timing1A), 1, 1912},
    {offsetof(MEMORY_TIMING_PROFILE, Timing20), 1, 1913}, {offsetof(MEMORY_TIMING_PROFILE, Timing22), 1, 1914},
    {offsetof(MEMORY_TIMING_PROFILE, Timing24), 1, 1915},
};
// The copies fill "Setup" 1901-1915 without a gap.
constexpr bool TimingCopiesAreContiguous() {
  UINTN next = kTimingCopies[0].SetupPosition;
  for (const TIMING_COPY& copy : kTimingCopies) {
    if (copy.SetupPosition != next) return false;
    next += copy.Width;
  }
  return next == 1916;
}
static_assert(TimingCopiesAreContiguous());

// "Setup" byte cleared when the setup-option query answers 1.
constexpr UINTN kSetupQueriedOption = 2158;  // 0x86E
constexpr UINT8 kQueryAnswerClear = 1;

constexpr UINTN kProfileDefinedTest2 = 2;
constexpr UINTN kProfileDefinedTest3 = 3;

// 1 when the profile lies in the HOB and its Defined word is non-zero.
UINT8 ProfileDefined(const HOB_DATA_VIEW& data, UINTN Channel, UINTN Profile) {
  UINT32 defined = 0;
  if (!data.Read(MemoryProfileOffset(Channel, Profile) + offsetof(MEMORY_TIMING_PROFILE, Defined), &defined)) return 0;
  return defined != 0 ? 1 : 0;
}

bool ModulePresent(const HOB_DATA_VIEW& data, UINTN Channel, UINTN Module) {
  UINT8 status = 0;
  return data.Read(MemoryModuleOffset(Channel, Module) + offsetof(MEMORY_MODULE_RECORD, Status), &status) &&
         status == kMemoryModulePresent;
}

// "Setup" whole, in pool sized to it; null when it cannot be read.
UINT8* ReadWholeSetup(UINTN* Size, UINT32* Attributes) {
  EFI_RUNTIME_SERVICES* rt = support::RuntimeServices();
  UINTN size = 0;
  if (rt->GetVariable(support::kSetupVariableName, &support::SETUP_VARIABLE_GUID, nullptr, &size, nullptr) !=
      EFI_BUFFER_TOO_SMALL)
    return nullptr;
  auto* buffer = static_cast<UINT8*>(support::AllocateBootPool(size));
  if (buffer == nullptr) return nullptr;
  UINTN read = size;
  if (EFI_ERROR(rt->GetVariable(support::kSetupVariableName, &support::SETUP_VARIABLE_GUID, Attributes, &read,
                                buffer)) ||
      read > size) {
    support::FreeBootPool(buffer);
    return nullptr;
  }
  *Size = read;
  return buffer;
}

// The query protocol's answer, or 0 when it is not installed.
UINT8 QuerySetupOption() {
  VOID* interface = nullptr;
  if (EFI_ERROR(support::BootServices()->LocateProtocol(&SETUP_OPTION_QUERY_PROTOCOL_GUID, nullptr,
                                                              &interface)) ||
      interface == nullptr)
    return 0;
  return static_cast<SETUP_OPTION_QUERY_PROTOCOL*>(interface)->QueryOption();
}

// Copies the profile's fields into Setup (Size bytes); positions past Size
// are not written.
VOID CopyProfileTimings(const HOB_DATA_VIEW& data, UINTN ProfileOffset, UINT8* Setup, UINTN Size) {
  for (const TIMING_COPY& copy : kTimingCopies) {
    if (copy.SetupPosition + copy.Width <= Size)
      __builtin_memcpy(Setup + copy.SetupPosition, data.At(ProfileOffset + copy.ProfileOffset), copy.Width);
  }
}

}  // namespace

EFI_STATUS ImportMemoryInfo() {
  const VOID* hob = support::LocateGuidHob(&MEMORY_INFO_HOB_GUID);
  if (hob == nullptr) return EFI_NOT_FOUND;
  const HOB_DATA_VIEW data = HOB_DATA_VIEW::OfGuidHob(hob);

  data.Read(offsetof(MEMORY_INFO_HOB_DATA, PlatformByte), &gNbPlatformData.MemoryInfoByte);
  UINT8 profile = 0;
  const bool has_profile_index = data.Read(offsetof(MEMORY_INFO_HOB_DATA, ProfileIndex), &profile);

  bool populated = false;
  UINTN channel = 0;
  for (UINTN c = 0; c < kMemoryInfoChannels; ++c) {
    for (UINTN m = 0; m < kMemoryInfoModules; ++m) {
      if (!ModulePresent(data, c, m)) continue;
      populated = true;
      channel = c;
      gNbPlatformData.Profile2Defined = ProfileDefined(data, c, kProfileDefinedTest2);
      gNbPlatformData.Profile3Defined = ProfileDefined(data, c, kProfileDefinedTest3);
    }
  }
  if (!populated) return EFI_SUCCESS;
  // The active profile must be one of the four and lie whole in the HOB;
  // otherwise there are no timings to copy and "Setup" is left alone.
  if (!has_profile_index || profile >= kMemoryInfoProfiles) return EFI_SUCCESS;
  const UINTN profile_offset = MemoryProfileOffset(channel, profile);
  if (!data.Holds(profile_offset, sizeof(MEMORY_TIMING_PROFILE))) return EFI_SUCCESS;

  UINTN size = 0;
  UINT32 attributes = 0;
  UINT8* setup = ReadWholeSetup(&size, &attributes);
  if (setup == nullptr) return EFI_SUCCESS;
  if (QuerySetupOption() == kQueryAnswerClear && kSetupQueriedOption < size) setup[kSetupQueriedOption] = 0;
  CopyProfileTimings(data, profile_offset, setup, size);
  // Written back with the size it was read with: a shorter "Setup" is not
  // padded with bytes it never held, a longer one is not cut short.
  support::RuntimeServices()->SetVariable(support::kSetupVariableName, &support::SETUP_VARIABLE_GUID, attributes,
                                                size, setup);
  support::FreeBootPool(setup);
  return EFI_SUCCESS;
}

}  // namespace northbridge

// "MemCeil.": the first address of the memory-mapped window below 4 GiB
// that the setup option chose, kept for the memory initialisation of the
// next boot. Created on the first boot with a non-zero option, left alone
// afterwards, deleted on the first boot whose option is 0.
#include "northbridge.h"
#include "support/pool.h"

namespace northbridge {
namespace {

constexpr EFI_GUID MEMORY_CEILING_VARIABLE_GUID = MakeGuid("40312829-7891-4ABD-B200-0C541B061939");
constexpr const CHAR16* kMemoryCeilingVariableName = u"MemCeil.";
constexpr UINT32 kMemoryCeilingAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

// The window size in MiB of each listed option.
struct MEMORY_CEILING_OPTION {
  UINT8 Option;
  UINT32 WindowMiB;
};
constexpr MEMORY_CEILING_OPTION kMemoryCeilingOptions[] = {
    {1, 0xC00}, {2, 0xB00}, {3, 0xA00}, {4, 0x900},  {5, 0x800},  {6, 0x700}, {7, 0x600},
    {8, 0x500}, {9, 0x400}, {10, 0x300}, {11, 0x200}, {20, 0xE00}, {21, 0xD00},
};
// Options not listed.
constexpr UINT32 kUnlistedWindowMiB = 0x400;
constexpr UINT64 kFourGiB = 0x100000000ULL;
constexpr UINT64 kMiB = 0x100000;
constexpr UINT32 kHighestCeiling = 0xF0000000;

constexpr UINT32 WindowMiBOf(UINT8 Option) {
  for (const MEMORY_CEILING_OPTION& row : kMemoryCeilingOptions)
    if (row.Option == Option) return row.WindowMiB;
  return kUnlistedWindowMiB;
}

// 0x100000000 minus the window, as an unsigned 32-bit number, at most
// 0xF0000000.
constexpr UINT32 CeilingOf(UINT32 WindowMiB) {
  const auto ceiling = UINT32(kFourGiB - UINT64(WindowMiB) * kMiB);
  return ceiling > kHighestCeiling ? kHighestCeiling : ceiling;
}

// Options 1 to 11 follow window = 3328 - 256 x option; 20 and 21 do not.
constexpr bool OptionsOneToElevenFollowTheRule() {
  for (UINT8 option = 1; option <= 11; ++option)
    if (WindowMiBOf(option) != 3328 - 256u * option) return false;
  return true;
}
static_assert(OptionsOneToElevenFollowTheRule());
static_assert(CeilingOf(WindowMiBOf(5)) == 0x80000000);
static_assert(CeilingOf(WindowMiBOf(20)) == 0x20000000 && CeilingOf(WindowMiBOf(21)) == 0x30000000);
static_assert(CeilingOf(WindowMiBOf(15)) == 0xC0000000 && CeilingOf(WindowMiBOf(200)) == 0xC0000000);

}  // namespace

VOID UpdateMemoryCeiling(const NB_SETUP_DATA* Record) {
  EFI_RUNTIME_SERVICES* rt = support::RuntimeServices();
  if (Record->MemoryCeilingOption == 0) {
    // A missing variable is no error here.
    rt->SetVariable(kMemoryCeilingVariableName, &MEMORY_CEILING_VARIABLE_GUID, 0, 0, nullptr);
    return;
  }
  const UINT32 window = WindowMiBOf(Record->MemoryCeilingOption);
  UINT32 stored = 0;
  UINTN size = sizeof stored;
  if (!EFI_ERROR(rt->GetVariable(kMemoryCeilingVariableName, &MEMORY_CEILING_VARIABLE_GUID, nullptr, &size,
                                 &stored)))
    return;  // the stored value stays, even when the option now differs
  UINT32 ceiling = CeilingOf(window);
  rt->SetVariable(kMemoryCeilingVariableName, &MEMORY_CEILING_VARIABLE_GUID, kMemoryCeilingAttributes,
                  sizeof ceiling, &ceiling);
}

}  // namespace northbridge

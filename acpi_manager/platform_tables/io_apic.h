// The I/O APICs of the machine, found through their register windows in the
// probe window 0xFEC00000-0xFECFFFFF (one 4 KiB slot each).
#pragma once

#include "uefi/base.h"

namespace acpi_manager {

inline constexpr UINT32 kIoApicProbeBase = 0xFEC00000;
inline constexpr UINT32 kIoApicProbeEnd = 0xFED00000;  // not included
inline constexpr UINT32 kIoApicSlotStride = 0x1000;

// Whether an I/O APIC answers in the slot at Base (an empty slot reads 0xFF,
// or zeros: its version register then reads 0).
bool IoApicSlotAnswers(UINT32 Base);

// The I/O APIC's ID (4 bits), version and maximum redirection entry, read
// through its index and data registers.
struct IO_APIC_IDENTITY {
  UINT8 Id;
  UINT8 Version;
  UINT8 MaxRedirectionEntry;  // the I/O APIC has this many inputs plus one
};
IO_APIC_IDENTITY ReadIoApicIdentity(UINT32 Base);

// A new MADT I/O APIC structure (or I/O SAPIC for version 0x21 and up) for
// the I/O APIC at Base with global system interrupt base *GsiBase, in zeroed
// boot-services pool; *GsiBase then advances past its inputs. Null (and
// *GsiBase unchanged) when pool runs out.
VOID* BuildIoApicEntry(UINT32 Base, UINT32* GsiBase);

}  // namespace acpi_manager

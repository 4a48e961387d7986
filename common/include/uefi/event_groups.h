// Event groups the firmware core signals at the boot-phase transitions
// (UEFI 2.9 section 7.1, CreateEventEx "Related Definitions"; PI 1.7 volume 2
// for the end of DXE; the CSM for legacy boot). An event created with
// CreateEventEx and one of these GUIDs is notified when the core reaches the
// phase; an event of type EVT_SIGNAL_EXIT_BOOT_SERVICES belongs to the
// exit-boot-services group and one of type EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE
// to the virtual-address-change group.
#pragma once

#include "uefi/base.h"

inline constexpr EFI_GUID EFI_EVENT_GROUP_EXIT_BOOT_SERVICES = MakeGuid("27ABF055-B1B8-4C26-8048-748F37BAA2DF");
inline constexpr EFI_GUID EFI_EVENT_GROUP_VIRTUAL_ADDRESS_CHANGE = MakeGuid("13FA7698-C831-49C7-87EA-8F43FCC25196");
inline constexpr EFI_GUID EFI_EVENT_GROUP_READY_TO_BOOT = MakeGuid("7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B");
inline constexpr EFI_GUID EFI_END_OF_DXE_EVENT_GROUP_GUID = MakeGuid("02CE967A-DD7E-4FFC-9EE7-810CF0470880");
inline constexpr EFI_GUID EFI_EVENT_LEGACY_BOOT_GUID = MakeGuid("2A571201-4966-47F6-8B86-F31E41F32F10");

// Event type bits beside those of uefi/system_table.h: the runtime-context
// flag that is part of EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE.
inline constexpr UINT32 EVT_RUNTIME_CONTEXT = 0x20000000;

// EFI_LEGACY_BIOS_PROTOCOL (Compatibility Support Module specification 0.98,
// section 4.2): the CSM's services to UEFI drivers, among them space in the
// legacy BIOS region 0xE0000-0xFFFFF for tables a legacy operating system
// finds by scanning memory. Only GetLegacyRegion and CopyLegacyRegion are
// used here; the types behind the other members' pointer arguments are
// left opaque.
#pragma once

#include "uefi/system_table.h"

constexpr EFI_GUID EFI_LEGACY_BIOS_PROTOCOL_GUID = MakeGuid("DB9A1E3D-45CB-4ABB-853B-E5387FDB2E2D");

// Region selector of GetLegacyRegion: bit 0 the 0xF0000 segment, bit 1 the
// 0xE0000 segment (both: either).
constexpr UINTN EFI_LEGACY_REGION_F0000 = 0x1;
constexpr UINTN EFI_LEGACY_REGION_E0000 = 0x2;

struct EFI_LEGACY_BIOS_PROTOCOL;
struct EFI_IA32_REGISTER_SET;
struct BBS_BBS_DEVICE_PATH;
struct HDD_INFO;
struct BBS_TABLE;

// Unconventional-device attributes, passed by value (one byte of bit fields).
struct UDC_ATTRIBUTES {
  UINT8 Bits;
};
static_assert(sizeof(UDC_ATTRIBUTES) == 1);

struct EFI_LEGACY_BIOS_PROTOCOL {
  BOOLEAN(EFIAPI* Int86)(EFI_LEGACY_BIOS_PROTOCOL* This, UINT8 BiosInt, EFI_IA32_REGISTER_SET* Regs);
  BOOLEAN(EFIAPI* FarCall86)(EFI_LEGACY_BIOS_PROTOCOL* This, UINT16 Segment, UINT16 Offset,
                             EFI_IA32_REGISTER_SET* Regs, VOID* Stack, UINTN StackSize);
  EFI_STATUS(EFIAPI* CheckPciRom)(EFI_LEGACY_BIOS_PROTOCOL* This, EFI_HANDLE PciHandle, VOID** RomImage,
                                  UINTN* RomSize, UINTN* Flags);
  EFI_STATUS(EFIAPI* InstallPciRom)(EFI_LEGACY_BIOS_PROTOCOL* This, EFI_HANDLE PciHandle, VOID** RomImage,
                                    UINTN* Flags, UINT8* DiskStart, UINT8* DiskEnd, VOID** RomShadowAddress,
                                    UINT32* ShadowedRomSize);
  EFI_STATUS(EFIAPI* LegacyBoot)(EFI_LEGACY_BIOS_PROTOCOL* This, BBS_BBS_DEVICE_PATH* BootOption,
                                 UINT32 LoadOptionsSize, VOID* LoadOptions);
  EFI_STATUS(EFIAPI* UpdateKeyboardLedStatus)(EFI_LEGACY_BIOS_PROTOCOL* This, UINT8 Leds);
  EFI_STATUS(EFIAPI* GetBbsInfo)(EFI_LEGACY_BIOS_PROTOCOL* This, UINT16* HddCount, HDD_INFO** HddInfo,
                                 UINT16* BbsCount, BBS_TABLE** BbsTable);
  EFI_STATUS(EFIAPI* ShadowAllLegacyOproms)(EFI_LEGACY_BIOS_PROTOCOL* This);
  EFI_STATUS(EFIAPI* PrepareToBootEfi)(EFI_LEGACY_BIOS_PROTOCOL* This, UINT16* BbsCount, BBS_TABLE** BbsTable);
  // Hands out LegacyMemorySize bytes of the selected region, aligned to the
  // lowest set bit of Alignment.
  EFI_STATUS(EFIAPI* GetLegacyRegion)(EFI_LEGACY_BIOS_PROTOCOL* This, UINTN LegacyMemorySize, UINTN Region,
                                      UINTN Alignment, VOID** LegacyMemoryAddress);
  // Copies into space GetLegacyRegion handed out.
  EFI_STATUS(EFIAPI* CopyLegacyRegion)(EFI_LEGACY_BIOS_PROTOCOL* This, UINTN LegacyMemorySize,
                                       VOID* LegacyMemoryAddress, VOID* LegacyMemorySourceAddress);
  EFI_STATUS(EFIAPI* BootUnconventionalDevice)(EFI_LEGACY_BIOS_PROTOCOL* This, UDC_ATTRIBUTES Attributes,
                                               UINTN BbsEntry, VOID* BeerData, VOID* ServiceAreaData);
};
static_assert(offsetof(EFI_LEGACY_BIOS_PROTOCOL, GetLegacyRegion) == 72);
static_assert(offsetof(EFI_LEGACY_BIOS_PROTOCOL, CopyLegacyRegion) == 80);
static_assert(sizeof(EFI_LEGACY_BIOS_PROTOCOL) == 96);

// EFI_LEGACY_8259_PROTOCOL (Compatibility Support Module specification 0.98,
// section 4.6): the cascaded 8259 interrupt controller pair and its
// edge/level registers, with one mask and trigger set for legacy mode and one
// for protected mode.
#pragma once

#include "uefi/base.h"

// Lays out the interface for programming the interrupt controller pair: vector bases, masks,
// trigger modes and single lines. The mask and edge/level arguments are 16-bit words with one bit
// per IRQ, while the per-line calls take an EFI_8259_IRQ number, so callers convert between them
// by shifting: IRQ 9 is bit 9, 0x0200.
constexpr EFI_GUID EFI_LEGACY_8259_PROTOCOL_GUID = MakeGuid("38321DBA-4FE0-4E17-8AEC-413055EAEDC1");

// The value is the line number itself: 0 to 7 sit on the master, 8 to 15 on the slave, whose
// output feeds master input 2.
enum EFI_8259_IRQ : UINT32 {
  Efi8259Irq0,
  Efi8259Irq1,
  Efi8259Irq2,
  Efi8259Irq3,
  Efi8259Irq4,
  Efi8259Irq5,
  Efi8259Irq6,
  Efi8259Irq7,
  Efi8259Irq8,
  Efi8259Irq9,
  Efi8259Irq10,
  Efi8259Irq11,
  Efi8259Irq12,
  Efi8259Irq13,
  Efi8259Irq14,
  Efi8259Irq15,
  Efi8259IrqMax
};
static_assert(sizeof(EFI_8259_IRQ) == 4);

enum EFI_8259_MODE : UINT32 { Efi8259LegacyMode, Efi8259ProtectedMode, Efi8259MaxMode };
static_assert(sizeof(EFI_8259_MODE) == 4);

struct EFI_LEGACY_8259_PROTOCOL;

struct EFI_LEGACY_8259_PROTOCOL {
  // Each base covers eight consecutive vectors. With SlaveBase 0x70, IRQ 10 is the slave's input 2
  // and arrives at vector 0x72.
  EFI_STATUS(EFIAPI* SetVectorBase)(EFI_LEGACY_8259_PROTOCOL* This, UINT8 MasterBase, UINT8 SlaveBase);
  // Each pointer is optional.
  EFI_STATUS(EFIAPI* GetMask)(EFI_LEGACY_8259_PROTOCOL* This, UINT16* LegacyMask, UINT16* LegacyEdgeLevel,
                              UINT16* ProtectedMask, UINT16* ProtectedEdgeLevel);
  // Takes pointers although the values are inputs, so that a null one can leave its setting
  // unchanged.
  EFI_STATUS(EFIAPI* SetMask)(EFI_LEGACY_8259_PROTOCOL* This, UINT16* LegacyMask, UINT16* LegacyEdgeLevel,
                              UINT16* ProtectedMask, UINT16* ProtectedEdgeLevel);
  EFI_STATUS(EFIAPI* SetMode)(EFI_LEGACY_8259_PROTOCOL* This, EFI_8259_MODE Mode, UINT16* Mask, UINT16* EdgeLevel);
  EFI_STATUS(EFIAPI* GetVector)(EFI_LEGACY_8259_PROTOCOL* This, EFI_8259_IRQ Irq, UINT8* Vector);
  EFI_STATUS(EFIAPI* EnableIrq)(EFI_LEGACY_8259_PROTOCOL* This, EFI_8259_IRQ Irq, BOOLEAN LevelTriggered);
  EFI_STATUS(EFIAPI* DisableIrq)(EFI_LEGACY_8259_PROTOCOL* This, EFI_8259_IRQ Irq);
  EFI_STATUS(EFIAPI* GetInterruptLine)(EFI_LEGACY_8259_PROTOCOL* This, EFI_HANDLE PciHandle, UINT8* Vector);
  EFI_STATUS(EFIAPI* EndOfInterrupt)(EFI_LEGACY_8259_PROTOCOL* This, EFI_8259_IRQ Irq);
};
static_assert(offsetof(EFI_LEGACY_8259_PROTOCOL, SetMode) == 24);
static_assert(offsetof(EFI_LEGACY_8259_PROTOCOL, GetInterruptLine) == 56);
static_assert(sizeof(EFI_LEGACY_8259_PROTOCOL) == 72);

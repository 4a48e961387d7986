// EFI_LEGACY_8259_PROTOCOL over the 8259 pair (ports 0x20/0x21, 0xA0/0xA1)
// and the ELCR (ports 0x4D0/0x4D1). No member reads This.
#include "legacy_8259.h"

#include "hw/seam.h"
#include "support/driver_support.h"
#include "uefi/protocols/pci_io.h"

namespace southbridge {
namespace {

constexpr UINT16 kMasterCommandPort = 0x20;
constexpr UINT16 kMasterDataPort = 0x21;
constexpr UINT16 kSlaveCommandPort = 0xA0;
constexpr UINT16 kSlaveDataPort = 0xA1;
constexpr UINT16 kElcr1Port = 0x4D0;
constexpr UINT16 kElcr2Port = 0x4D1;

// ICW1: edge-triggered, cascade, ICW4 follows. ICW3: the master has its
// slave on input 2; the slave's identity is 2. ICW4: x86 mode, normal EOI.
constexpr UINT8 kIcw1 = 0x11;
// The two ICW3 values differ in form: the master takes a bit map of inputs (1 << 2 = 0x04), the
// slave a plain number (2).
constexpr UINT8 kMasterIcw3 = 0x04;
constexpr UINT8 kSlaveIcw3 = 0x02;
constexpr UINT8 kIcw4 = 0x01;
// OCW2: non-specific end of interrupt.
constexpr UINT8 kNonSpecificEoi = 0x20;
constexpr UINT8 kFirstSlaveIrq = 8;
constexpr UINT32 kInterruptLineRegister = 0x3C;

// Keeps Irq within 0 to 15, so that 1u << Irq fits the 16-bit mask and trigger words.
bool ValidIrq(EFI_8259_IRQ Irq) { return Irq < Efi8259IrqMax; }
UINT8 LowByte(UINT16 v) { return UINT8(v & 0xFF); }
UINT8 HighByte(UINT16 v) { return UINT8(v >> 8); }

// The current mode's mask and trigger words to the hardware: always these
// four writes, in this order.
VOID WriteCurrentSet() {
  // The low byte covers IRQs 0-7 on the master, the high byte IRQs 8-15 on the slave. A mask of
  // 0xFFFE sends 0xFE to port 0x21 and 0xFF to port 0xA1, leaving only IRQ 0 open. The other
  // mode's words stay in memory until SetMode selects that mode.
  LEGACY_8259_STATE& s = Legacy8259State;
  hw::IoWrite8(kMasterDataPort, LowByte(s.Mask[s.Mode]));
  hw::IoWrite8(kSlaveDataPort, HighByte(s.Mask[s.Mode]));
  hw::IoWrite8(kElcr1Port, LowByte(s.EdgeLevel[s.Mode]));
  hw::IoWrite8(kElcr2Port, HighByte(s.EdgeLevel[s.Mode]));
}

// The 8259 expects ICW2 to ICW4 on its data port in just this order once ICW1 has reached the
// command port. ICW1 also clears the chip's mask register, so the masks have to be written again
// afterwards; ProgramLegacyInterruptController does this by calling SetMode next, with interrupts
// off.
VOID InitializeController(UINT16 CommandPort, UINT16 DataPort, UINT8 Base, UINT8 Icw3) {
  hw::IoWrite8(CommandPort, kIcw1);
  hw::IoWrite8(DataPort, Base);
  hw::IoWrite8(DataPort, Icw3);
  hw::IoWrite8(DataPort, kIcw4);
}

// Each chip is initialised again only when its base changes, so repeating a call writes nothing.
// The saved bases start at 0, so the start-up call with 0x58 and 0x70 programs both chips.
EFI_STATUS EFIAPI SetVectorBase(EFI_LEGACY_8259_PROTOCOL*, UINT8 MasterBase, UINT8 SlaveBase) {
  if (MasterBase != Legacy8259State.MasterBase) {
    InitializeController(kMasterCommandPort, kMasterDataPort, MasterBase, kMasterIcw3);
    Legacy8259State.MasterBase = MasterBase;
  }
  if (SlaveBase != Legacy8259State.SlaveBase) {
    InitializeController(kSlaveCommandPort, kSlaveDataPort, SlaveBase, kSlaveIcw3);
    Legacy8259State.SlaveBase = SlaveBase;
  }
  return EFI_SUCCESS;
}

// Answers from the saved state without touching the ports; a null pointer skips that value.
EFI_STATUS EFIAPI GetMask(EFI_LEGACY_8259_PROTOCOL*, UINT16* LegacyMask, UINT16* LegacyEdgeLevel,
                          UINT16* ProtectedMask, UINT16* ProtectedEdgeLevel) {
  const LEGACY_8259_STATE& s = Legacy8259State;
  if (LegacyMask != nullptr) *LegacyMask = s.Mask[Efi8259LegacyMode];
  if (LegacyEdgeLevel != nullptr) *LegacyEdgeLevel = s.EdgeLevel[Efi8259LegacyMode];
  if (ProtectedMask != nullptr) *ProtectedMask = s.Mask[Efi8259ProtectedMode];
  if (ProtectedEdgeLevel != nullptr) *ProtectedEdgeLevel = s.EdgeLevel[Efi8259ProtectedMode];
  return EFI_SUCCESS;
}

// A null pointer leaves that saved word as it was. Words for the inactive mode are stored now and
// reach the hardware when SetMode switches to it.
EFI_STATUS EFIAPI SetMask(EFI_LEGACY_8259_PROTOCOL*, UINT16* LegacyMask, UINT16* LegacyEdgeLevel,
                          UINT16* ProtectedMask, UINT16* ProtectedEdgeLevel) {
  LEGACY_8259_STATE& s = Legacy8259State;
  if (LegacyMask != nullptr) s.Mask[Efi8259LegacyMode] = *LegacyMask;
  if (LegacyEdgeLevel != nullptr) s.EdgeLevel[Efi8259LegacyMode] = *LegacyEdgeLevel;
  if (ProtectedMask != nullptr) s.Mask[Efi8259ProtectedMode] = *ProtectedMask;
  if (ProtectedEdgeLevel != nullptr) s.EdgeLevel[Efi8259ProtectedMode] = *ProtectedEdgeLevel;
  WriteCurrentSet();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetMode(EFI_LEGACY_8259_PROTOCOL*, EFI_8259_MODE Mode, UINT16* Mask, UINT16* EdgeLevel) {
  // Mode indexes the two-entry Mask and EdgeLevel arrays, so it is checked before anything is
  // stored.
  if (Mode >= Efi8259MaxMode) return EFI_INVALID_PARAMETER;
  LEGACY_8259_STATE& s = Legacy8259State;
  // Set before WriteCurrentSet, which picks the words by s.Mode. With null Mask or EdgeLevel, the
  // words last saved for the new mode go to the hardware.
  s.Mode = UINT8(Mode);
  if (Mask != nullptr) s.Mask[Mode] = *Mask;
  if (EdgeLevel != nullptr) s.EdgeLevel[Mode] = *EdgeLevel;
  WriteCurrentSet();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetVector(EFI_LEGACY_8259_PROTOCOL*, EFI_8259_IRQ Irq, UINT8* Vector) {
  // With bases 0x58 and 0x70, IRQ 1 gives 0x59 and IRQ 10 gives 0x70 + (10 - 8) = 0x72.
  if (!ValidIrq(Irq) || Vector == nullptr) return EFI_INVALID_PARAMETER;
  *Vector = Irq < kFirstSlaveIrq ? UINT8(Legacy8259State.MasterBase + Irq)
                                 : UINT8(Legacy8259State.SlaveBase + (Irq - kFirstSlaveIrq));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EnableIrq(EFI_LEGACY_8259_PROTOCOL*, EFI_8259_IRQ Irq, BOOLEAN LevelTriggered) {
  if (!ValidIrq(Irq)) return EFI_INVALID_PARAMETER;
  LEGACY_8259_STATE& s = Legacy8259State;
  auto bit = UINT16(1u << Irq);
  s.Mask[s.Mode] = UINT16(s.Mask[s.Mode] & ~bit);
  // The trigger bit is cleared first so that a line once set to level returns to edge when
  // LevelTriggered is false. For IRQ 10 the bit is 0x0400, and a mask of 0xFFFF becomes 0xFBFF.
  s.EdgeLevel[s.Mode] = UINT16(s.EdgeLevel[s.Mode] & ~bit);
  if (LevelTriggered) s.EdgeLevel[s.Mode] = UINT16(s.EdgeLevel[s.Mode] | bit);
  WriteCurrentSet();
  return EFI_SUCCESS;
}

// Masks the line in the current mode only and keeps its trigger setting; EnableIrq sets the
// trigger anew in any case.
EFI_STATUS EFIAPI DisableIrq(EFI_LEGACY_8259_PROTOCOL*, EFI_8259_IRQ Irq) {
  if (!ValidIrq(Irq)) return EFI_INVALID_PARAMETER;
  LEGACY_8259_STATE& s = Legacy8259State;
  s.Mask[s.Mode] = UINT16(s.Mask[s.Mode] | (1u << Irq));
  WriteCurrentSet();
  return EFI_SUCCESS;
}

// Despite the parameter's name, the result is the device's Interrupt Line register, not a vector
// worked out from the bases as in GetVector.
EFI_STATUS EFIAPI GetInterruptLine(EFI_LEGACY_8259_PROTOCOL*, EFI_HANDLE PciHandle, UINT8* Vector) {
  if (Vector == nullptr) return EFI_INVALID_PARAMETER;
  EFI_PCI_IO_PROTOCOL* pci_io = nullptr;
  EFI_STATUS status = support::gDriver.BootServices->HandleProtocol(PciHandle, &EFI_PCI_IO_PROTOCOL_GUID,
                                                                    reinterpret_cast<VOID**>(&pci_io));
  if (EFI_ERROR(status) || pci_io == nullptr) return EFI_INVALID_PARAMETER;
  // The byte exactly as configuration space holds it; the read's status is
  // not the caller's concern.
  pci_io->Pci.Read(pci_io, EfiPciWidthUint8, kInterruptLineRegister, 1, Vector);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EndOfInterrupt(EFI_LEGACY_8259_PROTOCOL*, EFI_8259_IRQ Irq) {
  if (!ValidIrq(Irq)) return EFI_INVALID_PARAMETER;
  // A slave interrupt reaches the processor through the master's input 2 and is in service on both
  // chips, so both need the command. IRQs 0-7 involve the master alone.
  if (Irq >= kFirstSlaveIrq) hw::IoWrite8(kSlaveCommandPort, kNonSpecificEoi);
  hw::IoWrite8(kMasterCommandPort, kNonSpecificEoi);
  return EFI_SUCCESS;
}

}  // namespace

// Both modes start fully masked and edge-triggered. This is only the saved state: nothing reaches
// the ports until a member writes it.
LEGACY_8259_STATE Legacy8259State = {0, 0, Efi8259ProtectedMode, {0xFFFF, 0xFFFF}, {0x0000, 0x0000}};

EFI_LEGACY_8259_PROTOCOL gLegacy8259 = {SetVectorBase, GetMask,   SetMask,          SetMode,       GetVector,
                                        EnableIrq,     DisableIrq, GetInterruptLine, EndOfInterrupt};

}  // namespace southbridge

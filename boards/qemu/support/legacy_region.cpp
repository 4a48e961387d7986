/*
 * Makes 0xE0000-0xFFFFF writable RAM and hands out pieces of it through a static
 * EFI_LEGACY_BIOS_PROTOCOL. LegacyBios opens the region and fills in the protocol before returning
 * it. After that GetLegacyRegion advances a mark in one of the segments, and CopyLegacyRegion
 * accepts only destinations below such a mark. Space is never given back.
 */
#include "legacy_region.h"

#include "support/pci_config.h"

namespace qemu_board {

namespace {

// i440FX PAM0-PAM6 (bus 0 device 0, registers 0x59-0x5F): PAM0 bits 5:4 for
// 0xF0000-0xFFFFF, then two 16 KiB segments per register (low nibble, high
// nibble) from 0xC0000 up. 11b in a field: reads and writes go to RAM.
constexpr support::PCI_CFG_ADDRESS kPam0 = support::PciCfgAddress(0, 0, 0, 0x59);
constexpr UINT8 kPam0BiosReadWrite = 0x30;
constexpr support::PCI_CFG_ADDRESS kPamE0000 = support::PciCfgAddress(0, 0, 0, 0x5E);  // PAM5, PAM6
constexpr UINTN kPamE0000Registers = 2;
constexpr UINT8 kPamBothReadWrite = 0x33;

struct Segment {
  UINTN Selector;  // EFI_LEGACY_REGION_* bit
  UINTN Base;
  UINTN End;       // not included
  UINTN Next;      // first byte not handed out yet
};

// The order is the preference: a request that allows both segments gets 0xF0000 first and falls
// back to 0xE0000 when that one cannot hold it.
Segment gSegments[] = {
    {EFI_LEGACY_REGION_F0000, 0xF0000, 0x100000, 0xF0000},
    {EFI_LEGACY_REGION_E0000, 0xE0000, 0xF0000, 0xE0000},
};

EFI_LEGACY_BIOS_PROTOCOL gLegacyBios;

bool InHandedOutSpace(UINTN Address, UINTN Size) {
  for (const Segment& segment : gSegments) {
    // Subtracting from Next, after Address is known not to exceed it, avoids the overflow that
    // Address + Size could have with a huge size.
    if (Address >= segment.Base && Address <= segment.Next && Size <= segment.Next - Address) return true;
  }
  return false;
}

EFI_STATUS EFIAPI GetLegacyRegion(EFI_LEGACY_BIOS_PROTOCOL* This, UINTN LegacyMemorySize, UINTN Region,
                                  UINTN Alignment, VOID** LegacyMemoryAddress) {
  if (This != &gLegacyBios || LegacyMemoryAddress == nullptr || LegacyMemorySize == 0) return EFI_INVALID_PARAMETER;
  // Alignment: its lowest set bit (none: byte alignment).
  const UINTN align = Alignment == 0 ? 1 : (Alignment & (~Alignment + 1));
  for (Segment& segment : gSegments) {
    if ((Region & segment.Selector) == 0) continue;
    // Rounds up to the alignment, a power of two: with Next at 0xF0014 and an alignment of 16,
    // start is 0xF0020.
    const UINTN start = (segment.Next + align - 1) & ~(align - 1);
    // The first test keeps the subtraction from wrapping when rounding up has reached the end of
    // the segment. A segment that is too full is passed over, not an error.
    if (start >= segment.End || LegacyMemorySize > segment.End - start) continue;
    // Bytes skipped for alignment stay behind the mark and are not offered again.
    segment.Next = start + LegacyMemorySize;
    *LegacyMemoryAddress = reinterpret_cast<VOID*>(start);
    return EFI_SUCCESS;
  }
  // Also the answer when Region names neither segment.
  return EFI_OUT_OF_RESOURCES;
}

// Only into space GetLegacyRegion handed out.
EFI_STATUS EFIAPI CopyLegacyRegion(EFI_LEGACY_BIOS_PROTOCOL* This, UINTN LegacyMemorySize, VOID* LegacyMemoryAddress,
                                   VOID* LegacyMemorySourceAddress) {
  if (This != &gLegacyBios || LegacyMemorySourceAddress == nullptr ||
      !InHandedOutSpace(reinterpret_cast<UINTN>(LegacyMemoryAddress), LegacyMemorySize)) {
    return EFI_ACCESS_DENIED;
  }
  auto* to = static_cast<volatile UINT8*>(LegacyMemoryAddress);
  const auto* from = static_cast<const UINT8*>(LegacyMemorySourceAddress);
  // The volatile destination makes every byte an actual store, in ascending order.
  for (UINTN i = 0; i < LegacyMemorySize; ++i) to[i] = from[i];
  return EFI_SUCCESS;
}

// From here on come the members without an implementation. Each has a function, so a caller gets a
// failure result instead of calling through a null pointer.
BOOLEAN EFIAPI Int86(EFI_LEGACY_BIOS_PROTOCOL*, UINT8, EFI_IA32_REGISTER_SET*) { return false; }
BOOLEAN EFIAPI FarCall86(EFI_LEGACY_BIOS_PROTOCOL*, UINT16, UINT16, EFI_IA32_REGISTER_SET*, VOID*, UINTN) {
  return false;
}
EFI_STATUS EFIAPI CheckPciRom(EFI_LEGACY_BIOS_PROTOCOL*, EFI_HANDLE, VOID**, UINTN*, UINTN*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI InstallPciRom(EFI_LEGACY_BIOS_PROTOCOL*, EFI_HANDLE, VOID**, UINTN*, UINT8*, UINT8*, VOID**,
                                UINT32*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI LegacyBoot(EFI_LEGACY_BIOS_PROTOCOL*, BBS_BBS_DEVICE_PATH*, UINT32, VOID*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI UpdateKeyboardLedStatus(EFI_LEGACY_BIOS_PROTOCOL*, UINT8) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI GetBbsInfo(EFI_LEGACY_BIOS_PROTOCOL*, UINT16*, HDD_INFO**, UINT16*, BBS_TABLE**) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ShadowAllLegacyOproms(EFI_LEGACY_BIOS_PROTOCOL*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI PrepareToBootEfi(EFI_LEGACY_BIOS_PROTOCOL*, UINT16*, BBS_TABLE**) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI BootUnconventionalDevice(EFI_LEGACY_BIOS_PROTOCOL*, UDC_ATTRIBUTES, UINTN, VOID*, VOID*) {
  return EFI_UNSUPPORTED;
}

}  // namespace

EFI_LEGACY_BIOS_PROTOCOL* LegacyBios() {
  // Only the two BIOS bits are set; the other bits of PAM0 keep their values.
  support::PciCfgWrite8(kPam0, UINT8(support::PciCfgRead8(kPam0) | kPam0BiosReadWrite));
  // Both nibbles of these registers belong to 0xE0000-0xEFFFF, so they are written whole. This has
  // to happen before the protocol is handed out, since copies depend on the region being RAM.
  for (UINTN i = 0; i < kPamE0000Registers; ++i) support::PciCfgWrite8(kPamE0000 + i, kPamBothReadWrite);
  gLegacyBios.Int86 = Int86;
  gLegacyBios.FarCall86 = FarCall86;
  gLegacyBios.CheckPciRom = CheckPciRom;
  gLegacyBios.InstallPciRom = InstallPciRom;
  gLegacyBios.LegacyBoot = LegacyBoot;
  gLegacyBios.UpdateKeyboardLedStatus = UpdateKeyboardLedStatus;
  gLegacyBios.GetBbsInfo = GetBbsInfo;
  gLegacyBios.ShadowAllLegacyOproms = ShadowAllLegacyOproms;
  gLegacyBios.PrepareToBootEfi = PrepareToBootEfi;
  gLegacyBios.GetLegacyRegion = GetLegacyRegion;
  gLegacyBios.CopyLegacyRegion = CopyLegacyRegion;
  gLegacyBios.BootUnconventionalDevice = BootUnconventionalDevice;
  return &gLegacyBios;
}

}  // namespace qemu_board

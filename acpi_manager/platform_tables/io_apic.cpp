// I/O APIC identification through the index register (IOREGSEL, written as
// a byte) and the data window (IOWIN, read as 32 bits).
#include "platform_tables/io_apic.h"

#include "acpi/madt.h"
#include "hw/seam.h"
#include "platform_tables/processor_entries.h"
#include "support/pool.h"

namespace acpi_manager {
namespace {

constexpr UINT32 kIoRegSelOffset = 0x00;
constexpr UINT32 kIoWinOffset = 0x10;
constexpr UINT8 kIoApicIdRegister = 0x00;
constexpr UINT8 kIoApicVersionRegister = 0x01;
constexpr UINT8 kEmptySlotByte = 0xFF;

constexpr UINT32 kIdShift = 24;
constexpr UINT32 kIdMask = 0x0F;
constexpr UINT32 kVersionMask = 0xFF;
constexpr UINT32 kMaxRedirectionShift = 16;
constexpr UINT32 kMaxRedirectionMask = 0xFF;

UINT32 ReadIoApicRegister(UINT32 Base, UINT8 Index) {
  // The index write must reach the device before the data read.
  hw::MmioWrite8(Base + kIoRegSelOffset, Index);
  return hw::MmioRead32(Base + kIoWinOffset);
}

}  // namespace

// A slot nothing decodes reads 0xFF on a chipset that ends the access with a
// master abort; a virtual machine may answer it with zeros instead. Every
// I/O APIC has a nonzero version register, so a slot whose version register
// reads 0 holds none either.
bool IoApicSlotAnswers(UINT32 Base) {
  return hw::MmioRead8(Base) != kEmptySlotByte && ReadIoApicRegister(Base, kIoApicVersionRegister) != 0;
}

IO_APIC_IDENTITY ReadIoApicIdentity(UINT32 Base) {
  const UINT32 id = ReadIoApicRegister(Base, kIoApicIdRegister);
  const UINT32 version = ReadIoApicRegister(Base, kIoApicVersionRegister);
  return {UINT8((id >> kIdShift) & kIdMask), UINT8(version & kVersionMask),
          UINT8((version >> kMaxRedirectionShift) & kMaxRedirectionMask)};
}

VOID* BuildIoApicEntry(UINT32 Base, UINT32* GsiBase) {
  const IO_APIC_IDENTITY identity = ReadIoApicIdentity(Base);
  VOID* structure;
  if (identity.Version < kSapicMinimumVersion) {
    auto* ioApic = static_cast<EFI_ACPI_IO_APIC_STRUCTURE*>(
        support::AllocateZeroBootPool(sizeof(EFI_ACPI_IO_APIC_STRUCTURE)));
    if (ioApic == nullptr) return nullptr;
    ioApic->Type = EFI_ACPI_MADT_IO_APIC;
    ioApic->Length = sizeof *ioApic;
    ioApic->IoApicId = identity.Id;
    ioApic->IoApicAddress = Base;
    ioApic->GlobalSystemInterruptBase = *GsiBase;
    structure = ioApic;
  } else {
    auto* ioSapic = static_cast<EFI_ACPI_IO_SAPIC_STRUCTURE*>(
        support::AllocateZeroBootPool(sizeof(EFI_ACPI_IO_SAPIC_STRUCTURE)));
    if (ioSapic == nullptr) return nullptr;
    ioSapic->Type = EFI_ACPI_MADT_IO_SAPIC;
    ioSapic->Length = sizeof *ioSapic;
    ioSapic->IoApicId = identity.Id;
    ioSapic->GlobalSystemInterruptBase = *GsiBase;
    ioSapic->IoSapicAddress = Base;
    structure = ioSapic;
  }
  *GsiBase += UINT32(identity.MaxRedirectionEntry) + 1;
  return structure;
}

}  // namespace acpi_manager

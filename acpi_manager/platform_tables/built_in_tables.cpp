// Driver start: the FACS pair, both FADTs, the board's DSDT, the MADT and
// the FPDT, appended to the table store in that order.
#include "platform_tables/built_in_tables.h"

#include "acpi/facs.h"
#include "acpi/fadt.h"
#include "platform_tables/fpdt.h"
#include "platform_tables/madt.h"
#include "root_tables.h"
#include "support/pcd.h"
#include "support/pool.h"

namespace acpi_manager {

BOARD_ACPI_DATA_PROTOCOL* gBoardAcpiData;

namespace {

using support::BootServices;
using support::FreeBootPool;

// --- FACS ----------------------------------------------------------------------
// Two FACS and room to align the first one to 64 bytes.
constexpr UINTN kFacsPairBlockSize = 2 * EFI_ACPI_FACS_LENGTH + EFI_ACPI_FACS_ALIGNMENT;
constexpr UINTN kFacsSingleBlockSize = EFI_ACPI_FACS_LENGTH + EFI_ACPI_FACS_ALIGNMENT;

VOID InitFacs(EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE* Facs, UINT8 Version) {
  Facs->Signature = EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE::kSignature.Value;
  Facs->Length = EFI_ACPI_FACS_LENGTH;
  Facs->Flags = 0;
  Facs->Version = Version;
}

// The FACS live in ACPI NVS memory below 4 GiB and are never freed.
EFI_STATUS CreateFacs() {
  const UINTN size = Acpi10TablesOnly ? kFacsSingleBlockSize : kFacsPairBlockSize;
  VOID* block = support::AllocateLowBlock(EfiACPIMemoryNVS, size).Address;
  if (block == nullptr) return EFI_OUT_OF_RESOURCES;

  // The next 64-byte boundary strictly above the block's start: an aligned
  // block has its first FACS 64 bytes in.
  const UINTN base = (UINTN(block) + EFI_ACPI_FACS_ALIGNMENT) & ~(EFI_ACPI_FACS_ALIGNMENT - 1);
  const UINTN facsCount = Acpi10TablesOnly ? 1 : 2;
  BootServices()->SetMem(reinterpret_cast<VOID*>(base), facsCount * EFI_ACPI_FACS_LENGTH, 0);

  Facs10 = reinterpret_cast<EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE*>(base);
  InitFacs(Facs10, EFI_ACPI_FACS_VERSION_1);
  Facs20 = nullptr;
  if (!Acpi10TablesOnly) {
    Facs20 = reinterpret_cast<EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE*>(base + EFI_ACPI_FACS_LENGTH);
    InitFacs(Facs20, EFI_ACPI_FACS_VERSION_2);
  }
  return EFI_SUCCESS;
}

// --- FADT ----------------------------------------------------------------------
constexpr UINT32 kFadtFlags10 = EFI_ACPI_FADT_WBINVD | EFI_ACPI_FADT_PROC_C1 | EFI_ACPI_FADT_SLP_BUTTON |
                                EFI_ACPI_FADT_RTC_S4 | EFI_ACPI_FADT_DCK_CAP | EFI_ACPI_FADT_RESET_REG_SUP |
                                EFI_ACPI_FADT_PCI_EXP_WAK | EFI_ACPI_FADT_USE_PLATFORM_CLOCK |
                                EFI_ACPI_FADT_S4_RTC_STS_VALID | EFI_ACPI_FADT_REMOTE_POWER_ON_CAPABLE;
constexpr UINT32 kFadtFlagsNewest = kFadtFlags10 | EFI_ACPI_FADT_LOW_POWER_S0_IDLE_CAPABLE;
static_assert(kFadtFlags10 == 0x0003C6A5 && kFadtFlagsNewest == 0x0023C6A5);

constexpr UINT8 kFadtRevision10 = 2;
constexpr UINT8 kFadtRevisionNewest = 6;

// The PCH's ACPI I/O blocks, the chipset's SMI command port and reset port.
constexpr UINT16 kSciInterrupt = 9;
constexpr UINT32 kSmiCommandPort = 0xB2;
constexpr UINT8 kAcpiEnableCommand = 0xA0;
constexpr UINT8 kAcpiDisableCommand = 0xA1;
constexpr UINT32 kPm1aEventBlock = 0x1800;
constexpr UINT32 kPm1aControlBlock = 0x1804;
constexpr UINT32 kPmTimerBlock = 0x1808;
constexpr UINT32 kPm2ControlBlock = 0x1850;
constexpr UINT32 kGpe0Block = 0x1880;
constexpr UINT8 kPm1EventLength = 4;
constexpr UINT8 kPm1ControlLength = 2;
constexpr UINT8 kPm2ControlLength = 1;
constexpr UINT8 kPmTimerLength = 4;
constexpr UINT8 kGpe0BlockLength = 0x20;
constexpr UINT8 kGpe1Base = 0x10;
constexpr UINT16 kC2NotSupportedLatency = 101;
constexpr UINT16 kC3NotSupportedLatency = 1001;
constexpr UINT16 kFlushSize = 1024;
constexpr UINT16 kFlushStride = 16;
constexpr UINT8 kRtcDayAlarmIndex = 0x0D;
constexpr UINT8 kRtcCenturyIndex = 0x32;
constexpr UINT16 kBootArchitecture = EFI_ACPI_IA_PC_LEGACY_DEVICES | EFI_ACPI_IA_PC_8042;
constexpr UINT64 kResetPort = 0xCF9;
constexpr UINT8 kResetValue = 6;  // full reset through the reset control register
constexpr UINT8 kBitsPerByte = 8;

constexpr EFI_ACPI_GENERIC_ADDRESS_STRUCTURE SystemIo(UINT8 BitWidth, UINT8 AccessSize, UINT64 Address) {
  return {EFI_ACPI_GAS_SYSTEM_IO, BitWidth, 0, AccessSize, Address};
}

// Every field of the newest form below the header; the ACPI 1.0 form is its
// first 132 bytes with its own flags.
constexpr EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE kFadtTemplate = {
    .Header = {},
    .FIRMWARE_CTRL = 0,
    .DSDT = 0,
    .Reserved0 = 0,
    .Preferred_PM_Profile = EFI_ACPI_PM_PROFILE_MOBILE,
    .SCI_INT = kSciInterrupt,
    .SMI_CMD = kSmiCommandPort,
    .ACPI_ENABLE = kAcpiEnableCommand,
    .ACPI_DISABLE = kAcpiDisableCommand,
    .S4BIOS_REQ = 0,
    .PSTATE_CNT = 0,
    .PM1a_EVT_BLK = kPm1aEventBlock,
    .PM1b_EVT_BLK = 0,
    .PM1a_CNT_BLK = kPm1aControlBlock,
    .PM1b_CNT_BLK = 0,
    .PM2_CNT_BLK = kPm2ControlBlock,
    .PM_TMR_BLK = kPmTimerBlock,
    .GPE0_BLK = kGpe0Block,
    .GPE1_BLK = 0,
    .PM1_EVT_LEN = kPm1EventLength,
    .PM1_CNT_LEN = kPm1ControlLength,
    .PM2_CNT_LEN = kPm2ControlLength,
    .PM_TMR_LEN = kPmTimerLength,
    .GPE0_BLK_LEN = kGpe0BlockLength,
    .GPE1_BLK_LEN = 0,
    .GPE1_BASE = kGpe1Base,
    .CST_CNT = 0,
    .P_LVL2_LAT = kC2NotSupportedLatency,
    .P_LVL3_LAT = kC3NotSupportedLatency,
    .FLUSH_SIZE = kFlushSize,
    .FLUSH_STRIDE = kFlushStride,
    .DUTY_OFFSET = 0,
    .DUTY_WIDTH = 0,
    .DAY_ALRM = kRtcDayAlarmIndex,
    .MON_ALRM = 0,
    .CENTURY = kRtcCenturyIndex,
    .IAPC_BOOT_ARCH = kBootArchitecture,
    .Reserved1 = 0,
    .Flags = kFadtFlagsNewest,
    .RESET_REG = SystemIo(kBitsPerByte, EFI_ACPI_GAS_ACCESS_UNDEFINED, kResetPort),
    .RESET_VALUE = kResetValue,
    .ARM_BOOT_ARCH = 0,
    .FADT_Minor_Version = 0,
    .X_FIRMWARE_CTRL = 0,
    .X_DSDT = 0,
    .X_PM1a_EVT_BLK = SystemIo(kPm1EventLength * kBitsPerByte, EFI_ACPI_GAS_ACCESS_WORD, kPm1aEventBlock),
    .X_PM1b_EVT_BLK = SystemIo(0, EFI_ACPI_GAS_ACCESS_WORD, 0),
    .X_PM1a_CNT_BLK = SystemIo(kPm1ControlLength * kBitsPerByte, EFI_ACPI_GAS_ACCESS_WORD, kPm1aControlBlock),
    .X_PM1b_CNT_BLK = SystemIo(0, EFI_ACPI_GAS_ACCESS_WORD, 0),
    .X_PM2_CNT_BLK = SystemIo(kPm2ControlLength * kBitsPerByte, EFI_ACPI_GAS_ACCESS_BYTE, kPm2ControlBlock),
    .X_PM_TMR_BLK = SystemIo(kPmTimerLength * kBitsPerByte, EFI_ACPI_GAS_ACCESS_DWORD, kPmTimerBlock),
    .X_GPE0_BLK = SystemIo(kGpe0BlockLength / 2 * kBitsPerByte, EFI_ACPI_GAS_ACCESS_BYTE, kGpe0Block),
    .X_GPE1_BLK = SystemIo(0, EFI_ACPI_GAS_ACCESS_BYTE, 0),
    .SLEEP_CONTROL_REG = {},
    .SLEEP_STATUS_REG = {},
    .HypervisorVendorIdentity = 0,
};
// The X_GPE0_BLK width covers the status half of the block (128 bits).
static_assert(kFadtTemplate.X_GPE0_BLK.RegisterBitWidth == 128);

constexpr UINTN kFadtBodyOffset = sizeof(EFI_ACPI_DESCRIPTION_HEADER);

// Allocates a zeroed entry for the table store; null when pool runs out.
AcpiTableEntry* NewEntry() { return static_cast<AcpiTableEntry*>(support::AllocateZeroBootPool(sizeof(AcpiTableEntry))); }

// A builder of a generated table: fills Entry->Table (boot-services pool)
// for Level.
using TableBuilder = EFI_STATUS (*)(AcpiVersionLevel Level, AcpiTableEntry* Entry);

// Builds a table of Level into a new entry and appends it with Mask.
// EFI_OUT_OF_RESOURCES, with nothing left behind, when the entry, the table
// or the store's growth fails.
EFI_STATUS AddBuiltTable(TableBuilder Build, AcpiVersionLevel Level, EFI_ACPI_TABLE_VERSION Mask) {
  AcpiTableEntry* entry = NewEntry();
  if (entry == nullptr) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS status = Build(Level, entry);
  if (!EFI_ERROR(status)) {
    entry->Version = Mask;
    status = AppendAcpiTableEntry(entry);
  }
  if (EFI_ERROR(status)) {
    FreeBootPool(entry->Table);
    FreeBootPool(entry);
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

VOID FreeDsdtPages(EFI_ACPI_DESCRIPTION_HEADER* Dsdt) {
  if (DsdtPageCount != 0)
    BootServices()->FreePages(EFI_PHYSICAL_ADDRESS(UINTN(Dsdt)), DsdtPageCount);
  DsdtPageCount = 0;
}

EFI_STATUS AddDsdt() {
  EFI_ACPI_DESCRIPTION_HEADER* dsdt = nullptr;
  if (EFI_ERROR(LoadDsdt(&dsdt)) || dsdt == nullptr) return EFI_ABORTED;
  SetAcpiChecksum(dsdt);

  AcpiTableEntry* entry = NewEntry();
  if (entry == nullptr) {
    FreeDsdtPages(dsdt);
    return EFI_OUT_OF_RESOURCES;
  }
  entry->Table = dsdt;
  entry->Version = EFI_ACPI_TABLE_VERSION_2_0;
  entry->PageCount = DsdtPageCount;
  if (EFI_ERROR(AppendAcpiTableEntry(entry))) {
    FreeDsdtPages(dsdt);
    FreeBootPool(entry);
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS LocateBoardAcpiData() {
  if (gBoardAcpiData != nullptr) return EFI_SUCCESS;
  VOID* interface = nullptr;
  EFI_STATUS status = BootServices()->LocateProtocol(&BOARD_ACPI_DATA_PROTOCOL_GUID, nullptr, &interface);
  if (!EFI_ERROR(status)) gBoardAcpiData = static_cast<BOARD_ACPI_DATA_PROTOCOL*>(interface);
  return status;
}

EFI_STATUS BuildFadt(AcpiVersionLevel Level, AcpiTableEntry* Entry) {
  if (Level > kAcpiVersionLevelNewest) return EFI_INVALID_PARAMETER;
  const bool acpi10 = Level == kAcpiVersionLevel10;
  const UINT32 length = acpi10 ? EFI_ACPI_FADT_1_0_LENGTH : EFI_ACPI_FADT_LENGTH;

  auto* fadt = static_cast<EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE*>(support::AllocateZeroBootPool(length));
  Entry->Table = reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER*>(fadt);
  if (fadt == nullptr) return EFI_OUT_OF_RESOURCES;

  if (acpi10) {
    FillTableHeader(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE::kSignature, &fadt->Header, kAcpiVersionLevel20);
  } else {
    FillTableHeader(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE::kSignature, &fadt->Header, Level);
  }
  __builtin_memcpy(reinterpret_cast<UINT8*>(fadt) + kFadtBodyOffset,
                   reinterpret_cast<const UINT8*>(&kFadtTemplate) + kFadtBodyOffset, length - kFadtBodyOffset);
  if (acpi10) {
    fadt->Flags = kFadtFlags10;
    fadt->Header.Revision = kFadtRevision10;
  } else {
    fadt->Flags = kFadtFlagsNewest;
    fadt->Header.Revision = kFadtRevisionNewest;
  }
  fadt->Header.Length = length;
  SetAcpiChecksum(&fadt->Header);
  return EFI_SUCCESS;
}

EFI_STATUS LoadDsdt(EFI_ACPI_DESCRIPTION_HEADER** Table) {
  if (EFI_ERROR(LocateBoardAcpiData())) return EFI_NOT_FOUND;
  const auto* image = static_cast<const EFI_ACPI_DESCRIPTION_HEADER*>(gBoardAcpiData->DsdtImage);
  // A board without a DSDT image, or one too short to hold its own header,
  // gives no DSDT.
  if (image == nullptr || image->Length < sizeof(EFI_ACPI_DESCRIPTION_HEADER)) return EFI_NOT_FOUND;

  const UINT32 length = image->Length;
  DsdtPageCount = EfiSizeToPages(length);
  EFI_PHYSICAL_ADDRESS pages = support::kHighest32BitAddress;
  if (EFI_ERROR(BootServices()->AllocatePages(AllocateMaxAddress, EfiBootServicesData, DsdtPageCount, &pages))) {
    DsdtPageCount = 0;
    return EFI_OUT_OF_RESOURCES;
  }
  auto* dsdt = reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER*>(pages);
  BootServices()->CopyMem(dsdt, image, length);
  // For a DSDT only the OEM identity changes; its revisions and creator stay.
  FillTableHeader(EFI_ACPI_DIFFERENTIATED_SYSTEM_DESCRIPTION_TABLE::kSignature, dsdt, kAcpiVersionLevel20);
  *Table = dsdt;
  return EFI_SUCCESS;
}

EFI_STATUS BuildBuiltInTables() {
  // The platform's name for other modules; its result does not matter here.
  if (PCD_PROTOCOL* pcd = support::GetPcdProtocol(); pcd != nullptr)
    pcd->Set64(kPcdTokenPlatformName, kDefaultOemTableId);

  if (EFI_ERROR(CreateFacs())) return EFI_OUT_OF_RESOURCES;

  if (EFI_ERROR(AddBuiltTable(BuildFadt, kAcpiVersionLevel10, EFI_ACPI_TABLE_VERSION_1_0B)))
    return EFI_OUT_OF_RESOURCES;
  if (!Acpi10TablesOnly && EFI_ERROR(AddBuiltTable(BuildFadt, kAcpiVersionLevelNewest, EFI_ACPI_TABLE_VERSION_4_0)))
    return EFI_OUT_OF_RESOURCES;

  if (EFI_STATUS status = AddDsdt(); EFI_ERROR(status)) return status;

  if (EFI_ERROR(LinkFadtTables())) return EFI_ABORTED;

  if (EFI_ERROR(AddBuiltTable(BuildMadt, kAcpiVersionLevelNewest, EFI_ACPI_TABLE_VERSION_4_0)))
    return EFI_OUT_OF_RESOURCES;

  // The FPDT is optional: whatever fails, the start goes on without it.
  AddBuiltTable(BuildFpdt, kAcpiVersionLevelNewest, EFI_ACPI_TABLE_VERSION_4_0);
  return EFI_SUCCESS;
}

}  // namespace acpi_manager

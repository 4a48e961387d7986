// The FPDT, its performance block, the two variables that publish the
// block's address, and the processor timer's period.
#include "platform_tables/fpdt.h"

#include "support/pool.h"
#include "uefi/protocols/cpu_arch.h"

namespace acpi_manager {

// Shared by BuildFpdt, which sets it once both allocations have succeeded, and RecordTimerPeriod,
// which may run much later from a protocol notification and finds the block only through this
// pointer.
FIRMWARE_PERFORMANCE_BLOCK* FirmwarePerformanceBlock;

namespace {

using support::BootServices;
using support::RuntimeServices;

constexpr CHAR16 kFpdtVolatileName[] = u"FPDT_Volatile";
constexpr CHAR16 kFpdtNonVolatileName[] = u"FPDT_Variable_NV";
// Without the non-volatile bit this variable is gone after a reset; with runtime access it can
// still be read once boot services have ended. The non-volatile one is the reverse: it survives a
// reset but is visible only during boot services.
constexpr UINT32 kFpdtVolatileAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kFpdtNonVolatileAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 kPerformanceTimerIndex = 0;

// Open only while the timer period is still awaited; RecordTimerPeriod creates it and clears it
// again.
EFI_EVENT gTimerPeriodEvent;

// An event notification returns nothing, so the status of the attempt is dropped here.
VOID EFIAPI TimerPeriodNotify(EFI_EVENT Event, VOID* Context) { RecordTimerPeriod(Event, Context); }

// Fills in only signatures, lengths, types and revisions. The measured values stay 0 because
// BuildFpdt has cleared the block beforehand. By the block's offsets S3pt is 32 bytes long (0x18
// to 0x38) and Fbpt 56 (0x38 to 112).
VOID LayOutPerformanceTables(FIRMWARE_PERFORMANCE_BLOCK* Block) {
  Block->S3pt.Header.Signature = EFI_ACPI_S3_PERFORMANCE_TABLE::kSignature.Value;
  Block->S3pt.Header.Length = sizeof Block->S3pt;
  Block->S3pt.S3Resume.Header.Type = EFI_ACPI_FPDT_RECORD_S3_RESUME;
  Block->S3pt.S3Resume.Header.Length = sizeof Block->S3pt.S3Resume;
  Block->S3pt.S3Resume.Header.Revision = EFI_ACPI_S3_RESUME_RECORD_REVISION;

  Block->Fbpt.Header.Signature = EFI_ACPI_FIRMWARE_BASIC_BOOT_PERFORMANCE_TABLE::kSignature.Value;
  Block->Fbpt.Header.Length = sizeof Block->Fbpt;
  Block->Fbpt.BasicBoot.Header.Type = EFI_ACPI_FPDT_RECORD_FIRMWARE_BASIC_BOOT;
  Block->Fbpt.BasicBoot.Header.Length = sizeof Block->Fbpt.BasicBoot;
  Block->Fbpt.BasicBoot.Header.Revision = EFI_ACPI_BASIC_BOOT_RECORD_REVISION;
}

// Each record is 16 bytes, so two of them behind the 36-byte header give the 68-byte FPDT.
VOID SetPointerRecord(EFI_ACPI_FPDT_TABLE_POINTER_RECORD* Record, UINT16 Type, const VOID* Table) {
  Record->Header.Type = Type;
  Record->Header.Length = sizeof *Record;
  Record->Header.Revision = EFI_ACPI_FPDT_POINTER_RECORD_REVISION;
  Record->Reserved = 0;
  Record->Address = UINT64(UINTN(Table));
}

}  // namespace

EFI_STATUS RecordTimerPeriod(EFI_EVENT Event, VOID* /*Context*/) {
  VOID* interface = nullptr;
  if (EFI_ERROR(BootServices()->LocateProtocol(&EFI_CPU_ARCH_PROTOCOL_GUID, nullptr, &interface))) {
    // Called from the notification, the event is already waiting for the
    // protocol: nothing more to arm.
    if (Event != nullptr) return EFI_NOT_FOUND;
    EFI_STATUS status =
        BootServices()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, TimerPeriodNotify, nullptr, &gTimerPeriodEvent);
    if (EFI_ERROR(status)) return status;
    // The service demands a place for the registration key, but the key is not kept: the
    // notification looks the protocol up by GUID again.
    VOID* registration = nullptr;
    return BootServices()->RegisterProtocolNotify(&EFI_CPU_ARCH_PROTOCOL_GUID, gTimerPeriodEvent, &registration);
  }

  auto* cpu = static_cast<EFI_CPU_ARCH_PROTOCOL*>(interface);
  UINT64 value = 0;
  UINT64 period = 0;
  EFI_STATUS status = cpu->GetTimerValue(cpu, kPerformanceTimerIndex, &value, &period);
  // On this path a notification's event stays open, so a later installation of the protocol can
  // try again.
  if (EFI_ERROR(status)) return status;
  if (FirmwarePerformanceBlock != nullptr) FirmwarePerformanceBlock->TimerPeriod = period;
  // A direct call has no event to close.
  if (Event == nullptr) return EFI_SUCCESS;
  // Cleared before the close so that the global never holds a closed event.
  if (Event == gTimerPeriodEvent) gTimerPeriodEvent = nullptr;
  return BootServices()->CloseEvent(Event);
}

EFI_STATUS BuildFpdt(AcpiVersionLevel /*Level*/, AcpiTableEntry* Entry) {
  // The block must outlive boot services, hence the runtime memory type, and must lie below 4 GiB
  // because the variables hold only 32 bits of its address.
  const support::LowBlock low = support::AllocateLowBlock(EfiRuntimeServicesData, sizeof(FIRMWARE_PERFORMANCE_BLOCK));
  auto* block = static_cast<FIRMWARE_PERFORMANCE_BLOCK*>(low.Address);
  if (block == nullptr) return EFI_OUT_OF_RESOURCES;
  BootServices()->SetMem(block, sizeof *block, 0);

  auto* fpdt = static_cast<EFI_ACPI_FIRMWARE_PERFORMANCE_DATA_TABLE*>(
      support::AllocateZeroBootPool(sizeof(EFI_ACPI_FIRMWARE_PERFORMANCE_DATA_TABLE)));
  // Stored before the null check, so the entry's table is null when this allocation fails.
  Entry->Table = reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER*>(fpdt);
  if (fpdt == nullptr) {
    // Nothing points at the block yet: it goes back.
    support::FreeLowBlock(low);
    return EFI_OUT_OF_RESOURCES;
  }

  // Must come before RecordTimerPeriod below, which would otherwise find no block to write the
  // period to.
  FirmwarePerformanceBlock = block;
  LayOutPerformanceTables(block);

  FillTableHeader(EFI_ACPI_FIRMWARE_PERFORMANCE_DATA_TABLE::kSignature, &fpdt->Header, kAcpiVersionLevelNewest);
  fpdt->Header.Length = sizeof *fpdt;
  // Replaces the revision FillTableHeader chose, so it has to follow that call.
  fpdt->Header.Revision = EFI_ACPI_FPDT_REVISION;
  SetPointerRecord(&fpdt->S3PerformanceTablePointer, EFI_ACPI_FPDT_RECORD_S3_PERFORMANCE_TABLE_POINTER, &block->S3pt);
  SetPointerRecord(&fpdt->BasicBootPerformanceTablePointer, EFI_ACPI_FPDT_RECORD_FIRMWARE_BASIC_BOOT_POINTER,
                   &block->Fbpt);
  // The checksum covers the whole table, so length and both pointer records must be final by now.
  // The block lies outside it and can still change later.
  SetAcpiChecksum(&fpdt->Header);

  // The status is ignored: without the processor protocol TimerPeriod stays 0 until the
  // notification fills it in.
  RecordTimerPeriod(nullptr, nullptr);

  // With the block at 0x7A000000, S3pt is at 0x7A000018 and Fbpt at 0x7A000038.
  block->S3PerformanceTableAddress = UINT64(UINTN(&block->S3pt));
  block->BasicBootPerformanceTableAddress = UINT64(UINTN(&block->Fbpt));

  // The variables carry the block's address as 32 bits: the block lies
  // below 4 GiB.
  const UINT32 address = UINT32(UINTN(block));
  RuntimeServices()->SetVariable(kFpdtVolatileName, &ACPI_VARIABLE_VENDOR_GUID, kFpdtVolatileAttributes,
                                 sizeof address, &address);

  // Wider than the 4 bytes read and zeroed first, so the upper half stays 0 and the comparison
  // with the 32-bit address holds. A longer stored variable fails the read and is written anew.
  UINT64 stored = 0;
  UINTN size = sizeof address;
  EFI_STATUS status =
      RuntimeServices()->GetVariable(kFpdtNonVolatileName, &ACPI_VARIABLE_VENDOR_GUID, nullptr, &size, &stored);
  // An unchanged address costs no write to non-volatile storage.
  if (!EFI_ERROR(status) && stored == address) return EFI_SUCCESS;
  status = RuntimeServices()->SetVariable(kFpdtNonVolatileName, &ACPI_VARIABLE_VENDOR_GUID,
                                          kFpdtNonVolatileAttributes, sizeof address, &address);
  // A warning code is not an error to EFI_ERROR, so a caller testing with it still accepts the
  // finished table.
  return EFI_ERROR(status) ? EFI_WARN_WRITE_FAILURE : EFI_SUCCESS;
}

}  // namespace acpi_manager

// Ready to boot: MADT rebuild, sleep-state choices from "Setup", FADT boot
// architecture and "AcpiResetVar", DSDT patches, FACS hardware signature and
// the final publication.
#include "platform_tables/ready_to_boot.h"

#include "acpi/facs.h"
#include "acpi/fadt.h"
#include "acpi/madt.h"
#include "platform_tables/aml_names.h"
#include "platform_tables/fpdt.h"
#include "platform_tables/madt.h"
#include "platform_tables/top_of_memory.h"
#include "root_tables.h"
#include "support/pool.h"
#include "support/setup_variable.h"

namespace acpi_manager {

UINT16 IapcBootArchCleared;

namespace {

using support::BootServices;
using support::FreeBootPool;
using support::RuntimeServices;

// --- "Setup" ---------------------------------------------------------------------
using support::kSetupVariableName;
using support::SETUP_VARIABLE_GUID;
constexpr UINTN kSleepDefaultsOffset = 4058;  // 8-bit; nonzero: the two below are ignored
constexpr UINTN kSleepStateOffset = 4059;     // 16-bit
constexpr UINTN kS4EnableOffset = 4062;       // 8-bit
constexpr UINTN kSetupBytesRead = kS4EnableOffset + 1;

enum SleepStateChoice : UINT16 {
  kSleepNeitherS1NorS3 = 0,
  kSleepS1Only = 1,
  kSleepS3Only = 2,
};

// --- "AcpiResetVar" ----------------------------------------------------------------
constexpr CHAR16 kAcpiResetVarName[] = u"AcpiResetVar";
constexpr UINT32 kAcpiResetVarAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

// Where the PM1a control register is.
struct __attribute__((packed)) ACPI_RESET_VARIABLE {
  UINT64 Address;
  UINT8 AddressSpaceId;
  UINT8 AccessSize;
  UINT8 Reserved[6];
};
static_assert(sizeof(ACPI_RESET_VARIABLE) == 16);

// --- FADT fields by offset, read only where the stored table holds them -------
constexpr UINT16 kLegacyBootArchBits = EFI_ACPI_IA_PC_LEGACY_DEVICES | EFI_ACPI_IA_PC_8042;
constexpr UINTN kIapcBootArchOffset = offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, IAPC_BOOT_ARCH);
constexpr UINTN kPm1aControlOffset = offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, PM1a_CNT_BLK);
constexpr UINTN kXPm1aControlOffset = offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, X_PM1a_CNT_BLK);
constexpr UINT8 kFirstFadtRevisionWithBootArch = 2;

struct StoredTable {
  AcpiTableEntry* Entry;
  UINT32 Length;  // bytes that may be read and written
};

template <typename T>
bool ReadField(const StoredTable& Table, UINTN Offset, T* Value) {
  if (Table.Entry == nullptr || Offset + sizeof(T) > Table.Length) return false;
  __builtin_memcpy(Value, reinterpret_cast<const UINT8*>(Table.Entry->Table) + Offset, sizeof(T));
  return true;
}

template <typename T>
bool WriteField(const StoredTable& Table, UINTN Offset, T Value) {
  if (Table.Entry == nullptr || Offset + sizeof(T) > Table.Length) return false;
  __builtin_memcpy(reinterpret_cast<UINT8*>(Table.Entry->Table) + Offset, &Value, sizeof(T));
  return true;
}

VOID ChecksumStored(const StoredTable& Table) {
  if (Table.Length >= sizeof(EFI_ACPI_DESCRIPTION_HEADER))
    SetAcpiChecksum(Table.Entry->Table, Table.Length, kAcpiChecksumOffset);
}

VOID MaskBootArchitecture(const StoredTable& Fadt) {
  UINT16 bootArch;
  if (!ReadField(Fadt, kIapcBootArchOffset, &bootArch)) return;
  WriteField(Fadt, kIapcBootArchOffset, UINT16(bootArch & ~IapcBootArchCleared));
  ChecksumStored(Fadt);
}

// The PM1a control register of a FADT's fixed field: system I/O, words.
bool FixedPm1aControl(const StoredTable& Fadt, ACPI_RESET_VARIABLE* Record) {
  UINT32 port = 0;
  if (!ReadField(Fadt, kPm1aControlOffset, &port) || port == 0) return false;
  *Record = {port, EFI_ACPI_GAS_SYSTEM_IO, EFI_ACPI_GAS_ACCESS_WORD, {}};
  return true;
}

// --- The steps ---------------------------------------------------------------------

struct StoreRoles {
  StoredTable Fadt10{};
  StoredTable Fadt20{};
  StoredTable Dsdt10{};
  StoredTable Dsdt20{};
};

// Walks the store: FADT and DSDT roles (the later entry wins), and every
// MADT rebuilt for the version its entry stands for. A rebuild that fails
// leaves the entry with its previous table and ends the walk. Tables stored
// for no ACPI version (Version 0 or 1) are never published: they take no
// role, so the fixups reach the tables the publication hands over.
EFI_STATUS WalkStore(READY_TO_BOOT_CONTEXT* Context, StoreRoles* Roles) {
  Context->Dsdt10 = nullptr;
  Context->Dsdt20 = nullptr;
  for (UINTN i = 0; i < AcpiTableCount(); ++i) {
    AcpiTableEntry* entry = AcpiTableAt(i);
    if (entry == nullptr || entry->Table == nullptr || entry->Version < EFI_ACPI_TABLE_VERSION_1_0B) continue;
    const AcpiSignature signature = AcpiSignature::Of(entry->Table);
    const bool acpi10 = entry->Version == EFI_ACPI_TABLE_VERSION_1_0B;
    if (signature == EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE::kSignature) {
      (acpi10 ? Roles->Fadt10 : Roles->Fadt20) = {entry, StoredTableLength(entry)};
    } else if (signature == EFI_ACPI_DIFFERENTIATED_SYSTEM_DESCRIPTION_TABLE::kSignature) {
      (acpi10 ? Roles->Dsdt10 : Roles->Dsdt20) = {entry, StoredTableLength(entry)};
      (acpi10 ? Context->Dsdt10 : Context->Dsdt20) = entry->Table;
    } else if (signature == EFI_ACPI_MULTIPLE_APIC_DESCRIPTION_TABLE_HEADER::kSignature) {
      // A MADT stored for several versions at once (another driver's) has
      // no one level to rebuild it for: it stays as it is.
      const AcpiVersionLevel level = LevelOfVersionMask(entry->Version);
      if (level == 0) continue;
      AcpiTableEntry rebuilt{};
      EFI_STATUS status = BuildMadt(level, &rebuilt);
      if (EFI_ERROR(status)) return status;
      AcpiTablesTotalLength -= entry->StoredLength;
      FreeBootPool(entry->Table);
      entry->Table = rebuilt.Table;
      entry->StoredLength = rebuilt.Table->Length;
      AcpiTablesTotalLength += entry->StoredLength;
      // The stored bytes moved: what was kept of the old ones is stale.
      ++AcpiStoreGeneration;
    }
  }
  return EFI_SUCCESS;
}

// The user's sleep-state choices, or the defaults (S1 off, S3 and S4 on)
// when "Setup" is missing, unreadable or too short to hold them.
VOID ReadSleepChoices(READY_TO_BOOT_CONTEXT* Context) {
  Context->SleepS1 = 0;
  Context->SleepS2 = 0;
  Context->SleepS3 = 1;
  Context->SleepS4 = 1;

  UINTN size = 0;
  EFI_STATUS status = RuntimeServices()->GetVariable(kSetupVariableName, &SETUP_VARIABLE_GUID, nullptr, &size, nullptr);
  if (status != EFI_BUFFER_TOO_SMALL || size == 0) return;
  auto* setup = static_cast<UINT8*>(support::AllocateBootPool(size));
  if (setup == nullptr) return;
  status = RuntimeServices()->GetVariable(kSetupVariableName, &SETUP_VARIABLE_GUID, nullptr, &size, setup);
  if (!EFI_ERROR(status) && size >= kSetupBytesRead && setup[kSleepDefaultsOffset] == 0) {
    Context->SleepS4 = setup[kS4EnableOffset];
    UINT16 sleepState;
    __builtin_memcpy(&sleepState, setup + kSleepStateOffset, sizeof sleepState);
    switch (sleepState) {
      case kSleepNeitherS1NorS3:
        Context->SleepS1 = 0;
        Context->SleepS3 = 0;
        break;
      case kSleepS1Only:
        Context->SleepS1 = 1;
        Context->SleepS3 = 0;
        break;
      case kSleepS3Only:
        Context->SleepS1 = 0;
        Context->SleepS3 = 1;
        break;
      default:
        break;
    }
  }
  FreeBootPool(setup);
}

// Clears the legacy-device bits of both FADTs and records where the PM1a
// control register is.
VOID FixFadts(const StoreRoles& Roles) {
  IapcBootArchCleared = UINT16(IapcBootArchCleared | kLegacyBootArchBits);

  ACPI_RESET_VARIABLE record{};
  bool haveRecord = false;
  if (Roles.Fadt20.Entry != nullptr) {
    MaskBootArchitecture(Roles.Fadt20);
    EFI_ACPI_GENERIC_ADDRESS_STRUCTURE pm1a{};
    if (ReadField(Roles.Fadt20, kXPm1aControlOffset, &pm1a) && pm1a.Address != 0) {
      record = {pm1a.Address, pm1a.AddressSpaceId, pm1a.AccessSize, {}};
      haveRecord = true;
    } else {
      haveRecord = FixedPm1aControl(Roles.Fadt20, &record);
    }
  }
  if (Roles.Fadt10.Entry != nullptr) {
    if (Roles.Fadt10.Entry->Table->Revision >= kFirstFadtRevisionWithBootArch) MaskBootArchitecture(Roles.Fadt10);
    if (!haveRecord) haveRecord = FixedPm1aControl(Roles.Fadt10, &record);
  }
  if (haveRecord)
    RuntimeServices()->SetVariable(kAcpiResetVarName, &ACPI_VARIABLE_VENDOR_GUID, kAcpiResetVarAttributes,
                                   sizeof record, &record);
}

// Hides the sleep package of a state that is switched off: the Name object
// _S3 becomes XS3 (_S1 and _S4 alike), so the operating system does not
// offer the state. Only a Name object is renamed, found as the named
// integers are; the same four bytes in a string, a reference or a longer
// path are not the package and stay as they are.
constexpr CHAR8 kHiddenNameChar = 'X';

VOID HideSleepPackage(UINT8* Aml, UINTN Length, UINT8 Enabled, const CHAR8* Name) {
  if (Enabled != 0) return;
  AML_NAME_OBJECT object;
  if (EFI_ERROR(FindAmlNameObject(Aml, Length, Name, &object))) return;
  Aml[object.Data - kAmlNameSegSize] = UINT8(kHiddenNameChar);
}

// TOPM: the top of system memory below 4 GiB as the memory map shows it
// now, so the PCI memory window the DSDT builds from it never covers RAM.
// Memory reaching 4 GiB is written as the highest 32-bit address. False
// when the map gives no answer: TOPM then keeps the board's value.
bool ReadTopOfLowMemory(READY_TO_BOOT_CONTEXT* Context) {
  UINT64 top = 0;
  if (EFI_ERROR(FindTopOfLowMemory(&top))) return false;
  Context->TopmValue = UINT32(top > support::kHighest32BitAddress ? support::kHighest32BitAddress : top);
  return true;
}

// The sleep-state and memory patches of one stored DSDT, within the bytes
// its copy holds: the packages of the states switched off are hidden, then
// the named integers are set in order until one cannot be (that ends the
// integers of this DSDT only).
VOID PatchDsdt(const StoredTable& Dsdt, const READY_TO_BOOT_CONTEXT& Context, bool TopmKnown) {
  if (Dsdt.Length < sizeof(EFI_ACPI_DESCRIPTION_HEADER)) return;
  UINT8* aml = reinterpret_cast<UINT8*>(Dsdt.Entry->Table) + sizeof(EFI_ACPI_DESCRIPTION_HEADER);
  const UINTN amlLength = Dsdt.Length - sizeof(EFI_ACPI_DESCRIPTION_HEADER);

  HideSleepPackage(aml, amlLength, Context.SleepS3, "_S3");
  HideSleepPackage(aml, amlLength, Context.SleepS1, "_S1");
  HideSleepPackage(aml, amlLength, Context.SleepS4, "_S4");

  const struct {
    const CHAR8* Name;
    UINT64 Value;
    bool Known;
  } integers[] = {
      {"TOPM", Context.TopmValue, TopmKnown}, {"SS4", Context.SleepS4, true}, {"SS3", Context.SleepS3, true},
      {"SS2", Context.SleepS2, true},         {"SS1", Context.SleepS1, true},
  };
  for (const auto& integer : integers) {
    if (!integer.Known) continue;
    if (EFI_ERROR(SetAmlNameInteger(aml, amlLength, integer.Name, integer.Value))) break;
  }
}

// A stored DSDT as it is published: a Length that runs past the copy is cut
// back to the bytes the copy holds (as the published copy's is), and the
// checksum covers exactly those bytes.
VOID SettleDsdt(const StoredTable& Dsdt) {
  if (Dsdt.Length < sizeof(EFI_ACPI_DESCRIPTION_HEADER)) return;
  Dsdt.Entry->Table->Length = Dsdt.Length;
  ChecksumStored(Dsdt);
}

// Each FACS carries, as its hardware signature, the checksum of the DSDT
// published beside it: the ACPI 1.0 DSDT for the FACS of the ACPI 1.0 FADT,
// the newest for the other; with one DSDT, that one for both.
VOID SignFacs(const StoreRoles& Roles) {
  const StoredTable& dsdt10 = Roles.Dsdt10.Entry != nullptr ? Roles.Dsdt10 : Roles.Dsdt20;
  const StoredTable& dsdt20 = Roles.Dsdt20.Entry != nullptr ? Roles.Dsdt20 : Roles.Dsdt10;
  const struct {
    EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE* Facs;
    const StoredTable& Dsdt;
  } pairs[] = {{Facs10, dsdt10}, {Facs20, dsdt20}};
  for (const auto& pair : pairs) {
    if (pair.Facs == nullptr || pair.Dsdt.Entry == nullptr || pair.Dsdt.Length < sizeof(EFI_ACPI_DESCRIPTION_HEADER))
      continue;
    pair.Facs->HardwareSignature = pair.Dsdt.Entry->Table->Checksum;
  }
}

}  // namespace

EFI_STATUS ApplyReadyToBootFixups(READY_TO_BOOT_CONTEXT* Context) {
  StoreRoles roles;
  if (EFI_STATUS status = WalkStore(Context, &roles); EFI_ERROR(status)) return status;

  ReadSleepChoices(Context);
  FixFadts(roles);

  // A DSDT is patched once: a later ready to boot (another boot attempt)
  // finds its packages already hidden and its integers set, and must not
  // take the next Name object of a hidden package's name for it.
  const bool topmKnown = ReadTopOfLowMemory(Context);
  const StoredTable dsdts[] = {roles.Dsdt20, roles.Dsdt10};
  for (const StoredTable& dsdt : dsdts) {
    if (dsdt.Entry == nullptr) continue;
    if (!dsdt.Entry->ReadyToBootPatched) {
      PatchDsdt(dsdt, *Context, topmKnown);
      ++AcpiStoreGeneration;
      dsdt.Entry->ReadyToBootPatched = TRUE;
    }
    SettleDsdt(dsdt);
  }
  SignFacs(roles);

  EFI_STATUS status = PublishDefaultRootTables();
  PublishOnChange = TRUE;
  return status;
}

VOID EFIAPI AcpiReadyToBootNotify(EFI_EVENT /*Event*/, VOID* Context) {
  if (Context == nullptr) return;
  ApplyReadyToBootFixups(static_cast<READY_TO_BOOT_CONTEXT*>(Context));
}

}  // namespace acpi_manager

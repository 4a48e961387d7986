// The default description-header fields of every table acpi_manager builds
// itself (its generated tables, the RSDT, the XSDT and the WSMT).
#include "acpi/fadt.h"
#include "acpi/madt.h"
#include "acpi/rsdt.h"
#include "platform_tables/built_in_tables.h"

namespace acpi_manager {
namespace {

// Signatures of tables this driver has no structure of its own for.
constexpr AcpiSignature kSpcr("SPCR");
constexpr AcpiSignature kEcdt("ECDT");
constexpr AcpiSignature kSbst("SBST");

constexpr UINT8 kKeepRevision = 0;
constexpr UINT32 kKeepCreator = 0;

// Per-signature choices: the revision for each version level (index 1..4;
// kKeepRevision leaves the caller's value) and the creator ID (kKeepCreator
// leaves the image's value). Any signature not listed keeps its revision
// and gets creator "ZEB ".
struct HeaderChoice {
  AcpiSignature Signature;
  UINT8 RevisionByLevel[kAcpiVersionLevelNewest + 1];
  UINT32 CreatorId;
  bool KeepsRevisions;  // OEM and creator revisions stay as in the image
};

constexpr HeaderChoice kHeaderChoices[] = {
    {EFI_ACPI_MULTIPLE_APIC_DESCRIPTION_TABLE_HEADER::kSignature, {1, 1, 1, 2, 3}, kCreatorIdZeb.Value, false},
    {EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE::kSignature, {3, 3, 3, 4, 4}, kCreatorIdZeb.Value, false},
    {kSpcr, {1, 1, 1, 1, 1}, kCreatorIdZeb.Value, false},
    {kEcdt, {1, 1, 1, 1, 1}, kCreatorIdZeb.Value, false},
    {kSbst, {1, 1, 1, 1, 1}, kCreatorIdZeb.Value, false},
    {EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_TABLE::kSignature, {1, 1, 1, 1, 1}, kCreatorIdMsft.Value, false},
    {EFI_ACPI_EXTENDED_SYSTEM_DESCRIPTION_TABLE::kSignature, {1, 1, 1, 1, 1}, kCreatorIdZeb.Value, false},
    {EFI_ACPI_DIFFERENTIATED_SYSTEM_DESCRIPTION_TABLE::kSignature,
     {kKeepRevision, kKeepRevision, kKeepRevision, kKeepRevision, kKeepRevision},
     kKeepCreator,
     true},
};

constexpr HeaderChoice kOtherSignature = {
    AcpiSignature("    "),
    {kKeepRevision, kKeepRevision, kKeepRevision, kKeepRevision, kKeepRevision},
    kCreatorIdZeb.Value,
    false};

const HeaderChoice& ChoiceFor(AcpiSignature Signature) {
  for (const HeaderChoice& choice : kHeaderChoices)
    if (choice.Signature == Signature) return choice;
  return kOtherSignature;
}

// OEM ID and OEM table ID, unless a table hook has taken care of them.
VOID ApplyHooksAndOemIdentity(EFI_ACPI_DESCRIPTION_HEADER* Header) {
  if (EFI_ERROR(RunAcpiTableHooks(Header))) {
    __builtin_memcpy(Header->OemId, kDefaultOemId, sizeof Header->OemId);
    Header->OemTableId = kDefaultOemTableId;
  }
}

}  // namespace

VOID FillTableHeader(AcpiSignature Signature, EFI_ACPI_DESCRIPTION_HEADER* Header, AcpiVersionLevel Level) {
  if (Header == nullptr) return;
  const HeaderChoice& choice = ChoiceFor(Signature);
  const AcpiVersionLevel index = Level > kAcpiVersionLevelNewest ? kAcpiVersionLevelNewest : Level;

  Header->Signature = Signature.Value;
  if (choice.RevisionByLevel[index] != kKeepRevision) Header->Revision = choice.RevisionByLevel[index];
  if (choice.CreatorId != kKeepCreator) Header->CreatorId = choice.CreatorId;
  if (!choice.KeepsRevisions) {
    Header->OemRevision = kDefaultOemRevision;
    Header->CreatorRevision = kDefaultCreatorRevision;
  }
  ApplyHooksAndOemIdentity(Header);
}

VOID FillBasicTableHeader(AcpiSignature Signature, EFI_ACPI_DESCRIPTION_HEADER* Header) {
  if (Header == nullptr) return;
  Header->Signature = Signature.Value;
  Header->Revision = 1;
  Header->OemRevision = kDefaultOemRevision;
  Header->CreatorId = Signature == EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_TABLE::kSignature ? kCreatorIdMsft.Value : kCreatorIdZeb.Value;
  Header->CreatorRevision = kDefaultCreatorRevision;
  ApplyHooksAndOemIdentity(Header);
}

}  // namespace acpi_manager

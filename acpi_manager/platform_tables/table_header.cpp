// The default description-header fields of every table acpi_manager builds
// itself (its generated tables, the RSDT, the XSDT and the WSMT).
#include "platform_tables/built_in_tables.h"

namespace acpi_manager {
namespace {

constexpr AcpiSignature kApic("APIC");
constexpr AcpiSignature kFacp("FACP");
constexpr AcpiSignature kSpcr("SPCR");
constexpr AcpiSignature kEcdt("ECDT");
constexpr AcpiSignature kSbst("SBST");
constexpr AcpiSignature kRsdt("RSDT");
constexpr AcpiSignature kXsdt("XSDT");
constexpr AcpiSignature kDsdt("DSDT");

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
    {kApic, {1, 1, 1, 2, 3}, kCreatorIdZeb.Value, false},
    {kFacp, {3, 3, 3, 4, 4}, kCreatorIdZeb.Value, false},
    {kSpcr, {1, 1, 1, 1, 1}, kCreatorIdZeb.Value, false},
    {kEcdt, {1, 1, 1, 1, 1}, kCreatorIdZeb.Value, false},
    {kSbst, {1, 1, 1, 1, 1}, kCreatorIdZeb.Value, false},
    {kRsdt, {1, 1, 1, 1, 1}, kCreatorIdMsft.Value, false},
    {kXsdt, {1, 1, 1, 1, 1}, kCreatorIdZeb.Value, false},
    {kDsdt, {kKeepRevision, kKeepRevision, kKeepRevision, kKeepRevision, kKeepRevision}, kKeepCreator, true},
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

VOID FillTableHeader(UINT32 Signature, EFI_ACPI_DESCRIPTION_HEADER* Header, AcpiVersionLevel Level) {
  if (Header == nullptr) return;
  const HeaderChoice& choice = ChoiceFor(AcpiSignature::FromValue(Signature));
  const AcpiVersionLevel index = Level > kAcpiVersionLevelNewest ? kAcpiVersionLevelNewest : Level;

  Header->Signature = Signature;
  if (choice.RevisionByLevel[index] != kKeepRevision) Header->Revision = choice.RevisionByLevel[index];
  if (choice.CreatorId != kKeepCreator) Header->CreatorId = choice.CreatorId;
  if (!choice.KeepsRevisions) {
    Header->OemRevision = kDefaultOemRevision;
    Header->CreatorRevision = kDefaultCreatorRevision;
  }
  ApplyHooksAndOemIdentity(Header);
}

VOID FillBasicTableHeader(UINT32 Signature, EFI_ACPI_DESCRIPTION_HEADER* Header) {
  if (Header == nullptr) return;
  Header->Signature = Signature;
  Header->Revision = 1;
  Header->OemRevision = kDefaultOemRevision;
  Header->CreatorId = AcpiSignature::FromValue(Signature) == kRsdt ? kCreatorIdMsft.Value : kCreatorIdZeb.Value;
  Header->CreatorRevision = kDefaultCreatorRevision;
  ApplyHooksAndOemIdentity(Header);
}

}  // namespace acpi_manager

/*
 * Presents processor descriptions in two forms: records served through a processor info protocol,
 * and a byte block for a GUID HOB. For the protocol, the descriptions are first turned into
 * records, which the installed instance then owns and serves from its own storage. The HOB is
 * built straight from the descriptions and does not depend on the protocol.
 */
#include "dxesim/standins/processor_info.h"

#include <cstring>
#include <stdexcept>

#include "dxesim/handles.h"
#include "dxesim/standins/keep_alive.h"
#include "installed_instance.h"

namespace dxesim::standins {

struct ProcessorInfoServices {
  static EFI_STATUS EFIAPI GetProcessorInfoTable(PROCESSOR_INFO_PROTOCOL* This, PROCESSOR_INFO_RECORD** Table,
                                                 UINT32* Count) {
    ServiceCall call("PROCESSOR_INFO_PROTOCOL.GetProcessorInfoTable", __builtin_return_address(0));
    if (This == nullptr || Table == nullptr || Count == nullptr) {
      call.Fault("null This, Table or Count");
      return EFI_INVALID_PARAMETER;
    }
    if (!call.Usable(Table, sizeof(*Table), "Table") || !call.Usable(Count, sizeof(*Count), "Count"))
      return EFI_INVALID_PARAMETER;
    // This is read through only once it is known to be an installed instance.
    if (!IsInstalledInstance(call, This, PROCESSOR_INFO_PROTOCOL_GUID, "PROCESSOR_INFO_PROTOCOL"))
      return EFI_INVALID_PARAMETER;
    // Relies on the protocol being at the start of Instance; the back pointer then leads to the
    // object.
    auto* instance = reinterpret_cast<ProcessorInfo::Instance*>(This);
    ProcessorInfo& self = *instance->self;
    // Counted before the configured failure is applied, so failed calls count too, but calls with
    // bad arguments do not.
    ++self.table_calls_;
    // A failure leaves Table and Count untouched. On success the caller gets a pointer into the
    // instance's own records, or null with a count of 0 when there are none.
    if (EFI_ERROR(self.fail_with_)) return self.fail_with_;
    *Table = self.records_.empty() ? nullptr : self.records_.data();
    *Count = UINT32(self.records_.size());
    return EFI_SUCCESS;
  }
};

ProcessorInfo::ProcessorInfo(std::vector<PROCESSOR_INFO_RECORD> records, std::uint32_t revision)
    : records_(std::move(records)) {
  instance_.protocol.Revision = revision;
  instance_.protocol.GetProcessorInfoTable = ProcessorInfoServices::GetProcessorInfoTable;
  // The object must not move after this, since services reach it through this pointer.
  instance_.self = this;
}

namespace {

// An acpi_uid of 0 stands for unset and yields the position plus one, so the first processor gets
// 1.
std::uint32_t UidOf(const ProcessorDescription& p, std::size_t index) {
  return p.acpi_uid != 0 ? p.acpi_uid : std::uint32_t(index + 1);
}

}  // namespace

// Records keep the input order, because the position decides both the boot flag and the default
// UID. Disabled processors get a record too, and a boot_index past the end marks none as boot
// processor.
std::vector<PROCESSOR_INFO_RECORD> ProcessorInfoRecords(std::span<const ProcessorDescription> processors,
                                                        std::size_t boot_index, const ProcessorIdentity& identity) {
  std::vector<PROCESSOR_INFO_RECORD> records;
  for (std::size_t i = 0; i < processors.size(); ++i) {
    const ProcessorDescription& p = processors[i];
    PROCESSOR_INFO_RECORD r{};
    r.MpListBlock0 = p.mp_hidden ? 1 : 0;
    r.Enabled = p.enabled ? PROCESSOR_INFO_ENABLED_BIT : 0;
    r.BootProcessor = i == boot_index ? PROCESSOR_INFO_BOOT_PROCESSOR_BIT : 0;
    r.ApicId = p.apic_id;
    r.ApicVersion = p.apic_version;
    r.CpuSignature = identity.cpu_signature;
    r.FeatureFlags = identity.feature_flags;
    r.AcpiProcessorUid = UidOf(p, i);
    r.X2ApicMode = p.x2apic ? PROCESSOR_INFO_X2APIC_MODE : 0;
    r.NmiFlags = p.nmi_flags;
    r.NmiLint = p.nmi_lint;
    records.push_back(r);
  }
  return records;
}

ProcessorInfo& InstallProcessorInfo(Platform& platform, std::vector<PROCESSOR_INFO_RECORD> records,
                                    std::uint32_t revision) {
  auto& info = KeepWithPlatform(platform, std::make_unique<ProcessorInfo>(std::move(records), revision));
  platform.handles().Install(&info.handle_, PROCESSOR_INFO_PROTOCOL_GUID, info.protocol(), "platform");
  return info;
}

std::vector<std::uint8_t> ProcessorInfoHobData(std::span<const ProcessorDescription> processors,
                                               std::uint8_t boot_index, const ProcessorIdentity& identity) {
  constexpr std::size_t kMaxProcessors = 255;
  // The count field is one byte: 256 processors would be stored as 0.
  if (processors.size() > kMaxProcessors) throw std::length_error("a processor HOB holds at most 255 processors");
  PROCESSOR_INFO_HOB_DATA head{};
  head.ProcessorCount = std::uint8_t(processors.size());
  head.BootProcessorIndex = boot_index;
  // The records follow the header directly, record i at sizeof head + i * sizeof r.
  std::vector<std::uint8_t> data(sizeof head + processors.size() * sizeof(PROCESSOR_INFO_HOB_RECORD));
  std::memcpy(data.data(), &head, sizeof head);
  for (std::size_t i = 0; i < processors.size(); ++i) {
    const ProcessorDescription& p = processors[i];
    PROCESSOR_INFO_HOB_RECORD r{};
    // These two fields are exact opposites, both taken from enabled; mp_hidden has no effect on
    // the HOB.
    r.MadtEnabled = p.enabled ? 1 : 0;
    r.MpDisabled = p.enabled ? 0 : 1;
    r.CpuSignature = identity.cpu_signature;
    r.FeatureFlags = identity.feature_flags;
    // The cast keeps only the low byte of the APIC ID, so 0x101 is stored as 0x01.
    r.ApicId = std::uint8_t(p.apic_id);
    r.SapicEid = p.sapic_eid;
    r.ApicVersion = p.apic_version;
    // Copied bytewise because a position in the vector need not be aligned for the record type.
    std::memcpy(data.data() + sizeof head + i * sizeof r, &r, sizeof r);
  }
  return data;
}

void AddProcessorInfoHob(HobListBuilder& hobs, std::span<const ProcessorDescription> processors,
                         std::uint8_t boot_index, const ProcessorIdentity& identity) {
  // More than 255 processors make the data builder throw before a HOB is added.
  hobs.AddGuidHob(PROCESSOR_INFO_HOB_GUID, ProcessorInfoHobData(processors, boot_index, identity));
}

}  // namespace dxesim::standins

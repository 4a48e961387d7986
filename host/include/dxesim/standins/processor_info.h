// Stand-ins for what the processor drivers report: PROCESSOR_INFO_PROTOCOL
// (with its revision) and the PROCESSOR_INFO_HOB of the pre-DXE phase.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "dxesim/hob_builder.h"
#include "dxesim/platform.h"
#include "uefi/protocols/processor_info.h"

namespace dxesim::standins {

// One logical processor as the board describes it.
//   apic_id:       local APIC ID (x2APIC ID; the low byte serves as the
//                  8-bit ID and as the HOB's APIC ID)
//   enabled:       usable by the operating system
//   apic_version:  local APIC version (0x21 and up: SAPIC forms)
//   acpi_uid:      ACPI processor UID; 0 means "index + 1", matching the
//                  default DSDT's processor devices
//   x2apic:        describe with x2APIC structures (protocol records only)
//   nmi_flags, nmi_lint: MPS INTI flags and LINT input of its NMI
//   mp_hidden:     kept out of the MP table (protocol records only)
//   sapic_eid:     local SAPIC EID (HOB records only)
struct ProcessorDescription {
  std::uint32_t apic_id = 0;
  bool enabled = true;
  std::uint8_t apic_version = 0x15;
  std::uint32_t acpi_uid = 0;
  bool x2apic = false;
  std::uint16_t nmi_flags = 0x0005;  // active high, edge triggered
  std::uint8_t nmi_lint = 1;
  bool mp_hidden = false;
  std::uint8_t sapic_eid = 0;
};

// What every processor of the package reports through CPUID leaf 1.
//   cpu_signature: EAX of leaf 1; feature_flags: EDX of leaf 1
struct ProcessorIdentity {
  std::uint32_t cpu_signature = 0x000806EA;
  std::uint32_t feature_flags = 0xBFEBFBFF;
};

// The 72-byte records; processor `boot_index` is the boot processor.
std::vector<PROCESSOR_INFO_RECORD> ProcessorInfoRecords(std::span<const ProcessorDescription> processors,
                                                        std::size_t boot_index = 0,
                                                        const ProcessorIdentity& identity = {});

class ProcessorInfo {
 public:
  ProcessorInfo(std::vector<PROCESSOR_INFO_RECORD> records, std::uint32_t revision);
  ProcessorInfo(const ProcessorInfo&) = delete;
  ProcessorInfo& operator=(const ProcessorInfo&) = delete;

  PROCESSOR_INFO_PROTOCOL* protocol() { return &instance_.protocol; }
  EFI_HANDLE handle() const { return handle_; }
  std::vector<PROCESSOR_INFO_RECORD>& records() { return records_; }
  // GetProcessorInfoTable answers this status (and nothing else) when it is
  // an error.
  void FailWith(EFI_STATUS status) { fail_with_ = status; }
  unsigned table_calls() const { return table_calls_; }

 private:
  friend struct ProcessorInfoServices;
  friend ProcessorInfo& InstallProcessorInfo(Platform&, std::vector<PROCESSOR_INFO_RECORD>, std::uint32_t);
  // The protocol first, so an interface pointer leads back to this object.
  struct Instance {
    PROCESSOR_INFO_PROTOCOL protocol;
    ProcessorInfo* self;
  };
  Instance instance_{};
  EFI_HANDLE handle_ = nullptr;
  std::vector<PROCESSOR_INFO_RECORD> records_;
  EFI_STATUS fail_with_ = EFI_SUCCESS;
  unsigned table_calls_ = 0;
};

// Installs PROCESSOR_INFO_PROTOCOL with these records. acpi_manager uses
// the protocol only from revision 3 on.
ProcessorInfo& InstallProcessorInfo(Platform& platform, std::vector<PROCESSOR_INFO_RECORD> records,
                                    std::uint32_t revision = PROCESSOR_INFO_PROTOCOL_MIN_REVISION);

// The HOB's data: count, boot processor index, then one 31-byte record per
// processor (at most 255).
std::vector<std::uint8_t> ProcessorInfoHobData(std::span<const ProcessorDescription> processors,
                                               std::uint8_t boot_index = 0, const ProcessorIdentity& identity = {});

// Adds PROCESSOR_INFO_HOB to a HOB list.
void AddProcessorInfoHob(HobListBuilder& hobs, std::span<const ProcessorDescription> processors,
                         std::uint8_t boot_index = 0, const ProcessorIdentity& identity = {});

}  // namespace dxesim::standins

// Misuse of the other firmware drivers' stand-ins: a This that is not the
// installed instance, and pointers outside the caller's memory, are refused
// with a fault of the member, never followed.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "dxesim/standins/cpu_arch.h"
#include "dxesim/standins/firmware_volume.h"
#include "dxesim/standins/processor_info.h"
#include "dxesim/standins/processor_package.h"
#include "platform_fixture.h"

namespace dxesim {
namespace {

class StandInMisuseTest : public testing::PlatformTest {
 protected:
  void SetUp() override {
    // The base SetUp comes first because the installs that follow all go through platform().
    PlatformTest::SetUp();
    cpu_ = standins::InstallCpuArch(platform(), 416667).protocol();
    FirmwareVolume& volume = AddFirmwareVolume(platform());
    // ReadSection later asks for this file and a raw section, so its request has a real target and
    // a refusal can't be put down to a missing file.
    volume.AddRawSectionFile(kFile, {{1, 2, 3, 4, 5, 6, 7, 8}});
    fv_ = volume.protocol();
    const standins::ProcessorDescription processors[] = {{}, {.apic_id = 2}};
    info_ = standins::InstallProcessorInfo(platform(), standins::ProcessorInfoRecords(processors)).protocol();
    package_ = standins::InstallProcessorPackage(platform(), {{2, 1}}).protocol();
  }

  static constexpr EFI_GUID kFile = MakeGuid("5A7E1F00-0B1C-4D2E-8F30-415263748596");
  EFI_CPU_ARCH_PROTOCOL* cpu_ = nullptr;
  EFI_FIRMWARE_VOLUME2_PROTOCOL* fv_ = nullptr;
  PROCESSOR_INFO_PROTOCOL* info_ = nullptr;
  PROCESSOR_PACKAGE_PROTOCOL* package_ = nullptr;
};

struct Misuse {
  // The name serves twice, as the trace label and as the member ExpectOneFault looks for, so it
  // must match the fault's spelling exactly.
  const char* member;
  std::function<EFI_STATUS()> call;
};

TEST_F(StandInMisuseTest, ThisMustBeTheInstalledInstance) {
  // A copy of each protocol structure: the same members, but not an
  // installed instance, so whatever lies behind it is garbage to the member.
  EFI_CPU_ARCH_PROTOCOL cpu_copy = *cpu_;
  EFI_FIRMWARE_VOLUME2_PROTOCOL fv_copy = *fv_;
  PROCESSOR_INFO_PROTOCOL info_copy = *info_;
  PROCESSOR_PACKAGE_PROTOCOL package_copy = *package_;
  // Another protocol's instance passed as This.
  auto* wrong_fv = reinterpret_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL*>(cpu_);
  // The outputs point at real storage, and the three pointers checked at the end start as null, so
  // a member that stored a result before refusing would show.
  UINT64 value = 0;
  BOOLEAN state = FALSE;
  VOID* buffer = nullptr;
  UINTN size = 0;
  EFI_FV_FILETYPE type = 0;
  EFI_FV_FILE_ATTRIBUTES attributes = 0;
  UINT32 authentication = 0;
  PROCESSOR_INFO_RECORD* table = nullptr;
  UINT32 count = 0;
  PROCESSOR_PACKAGE_INFO* package_info = nullptr;
  const Misuse misuses[] = {
      {"EFI_CPU_ARCH_PROTOCOL.GetTimerValue", [&] { return cpu_->GetTimerValue(&cpu_copy, 0, &value, nullptr); }},
      {"EFI_CPU_ARCH_PROTOCOL.GetInterruptState", [&] { return cpu_->GetInterruptState(&cpu_copy, &state); }},
      {"EFI_CPU_ARCH_PROTOCOL.EnableInterrupt", [&] { return cpu_->EnableInterrupt(&cpu_copy); }},
      {"FirmwareVolume2.ReadSection",
       [&] { return fv_->ReadSection(&fv_copy, &kFile, EFI_SECTION_RAW, 0, &buffer, &size, &authentication); }},
      {"FirmwareVolume2.ReadFile",
       [&] { return fv_->ReadFile(wrong_fv, &kFile, nullptr, &size, &type, &attributes, &authentication); }},
      {"FirmwareVolume2.GetNextFile",
       [&] {
         // Key zero starts a search from the first file and type 0 accepts any file type, which
         // leaves This as the fault in the call.
         UINTN key = 0;
         EFI_GUID name{};
         return fv_->GetNextFile(&fv_copy, &key, &type, &name, &attributes, &size);
       }},
      {"PROCESSOR_INFO_PROTOCOL.GetProcessorInfoTable",
       [&] { return info_->GetProcessorInfoTable(&info_copy, &table, &count); }},
      {"PROCESSOR_PACKAGE_PROTOCOL.GetPackageInfo",
       [&] { return package_->GetPackageInfo(&package_copy, 0, &package_info); }},
  };
  // The fault is checked straight after its call, so a fault raised by one member can't be
  // credited to the next.
  for (const Misuse& m : misuses) {
    SCOPED_TRACE(m.member);
    EXPECT_EQ(m.call(), EFI_INVALID_PARAMETER);
    ExpectOneFault(m.member);
  }
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(package_info, nullptr);
}

}  // namespace
}  // namespace dxesim

// Misuse of the other firmware drivers' stand-ins: a This that is not the
// installed instance, and pointers outside the caller's memory, are refused
// with a fault of the member, never followed.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "dxesim/standins/cpu_arch.h"
#include "dxesim/standins/firmware_volume.h"
#include "dxesim/standins/pcd.h"
#include "dxesim/standins/processor_info.h"
#include "dxesim/standins/processor_package.h"
#include "dxesim/status_codes.h"
#include "platform_fixture.h"

namespace dxesim {
namespace {

class StandInMisuseTest : public testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    cpu_ = standins::InstallCpuArch(platform(), 416667).protocol();
    FirmwareVolume& volume = AddFirmwareVolume(platform());
    // Eight bytes on purpose: the pointer test reads this section into a 4-byte pool block while
    // claiming 8, so the claimed size alone gives no reason to refuse.
    volume.AddRawSectionFile(kFile, {{1, 2, 3, 4, 5, 6, 7, 8}});
    fv_ = volume.protocol();
    const standins::ProcessorDescription processors[] = {{}, {.apic_id = 2}};
    info_ = standins::InstallProcessorInfo(platform(), standins::ProcessorInfoRecords(processors)).protocol();
    package_ = standins::InstallProcessorPackage(platform(), {{2, 1}}).protocol();
    pcd_ = standins::InstallPcd(platform()).protocol();
  }

  static constexpr EFI_GUID kFile = MakeGuid("5A7E1F00-0B1C-4D2E-8F30-415263748596");
  EFI_CPU_ARCH_PROTOCOL* cpu_ = nullptr;
  EFI_FIRMWARE_VOLUME2_PROTOCOL* fv_ = nullptr;
  PROCESSOR_INFO_PROTOCOL* info_ = nullptr;
  PROCESSOR_PACKAGE_PROTOCOL* package_ = nullptr;
  PCD_PROTOCOL* pcd_ = nullptr;
};

// member serves both as the trace label and as the name the recorded fault must carry. The call is
// deferred so that the loop can run each misuse by itself and check its fault before the next one.
struct Misuse {
  const char* member;
  std::function<EFI_STATUS()> call;
};

TEST_F(StandInMisuseTest, ThisMustBeTheInstalledInstance) {
  // A copy of each protocol structure: the same members, but not an
  // installed instance, so whatever lies behind it is garbage to the member.
  EFI_CPU_ARCH_PROTOCOL cpu_copy = *cpu_;
  // The copied function pointers are valid, so a member can tell the copy from the real protocol
  // only by its address.
  EFI_FIRMWARE_VOLUME2_PROTOCOL fv_copy = *fv_;
  PROCESSOR_INFO_PROTOCOL info_copy = *info_;
  PROCESSOR_PACKAGE_PROTOCOL package_copy = *package_;
  // Another protocol's instance passed as This.
  auto* wrong_fv = reinterpret_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL*>(cpu_);
  // The outputs are valid locals, which leaves This as the only reason for a refusal. The pointers
  // start as null so that the checks at the end can show they were not written.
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
  // Each call goes through the installed protocol's function pointer and passes the wrong instance
  // only as This. The lambdas capture by reference, so the locals above must outlive the loop.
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
         UINTN key = 0;
         EFI_GUID name{};
         return fv_->GetNextFile(&fv_copy, &key, &type, &name, &attributes, &size);
       }},
      {"PROCESSOR_INFO_PROTOCOL.GetProcessorInfoTable",
       [&] { return info_->GetProcessorInfoTable(&info_copy, &table, &count); }},
      {"PROCESSOR_PACKAGE_PROTOCOL.GetPackageInfo",
       [&] { return package_->GetPackageInfo(&package_copy, 0, &package_info); }},
  };
  for (const Misuse& m : misuses) {
    SCOPED_TRACE(m.member);
    EXPECT_EQ(m.call(), EFI_INVALID_PARAMETER);
    ExpectOneFault(m.member);
  }
  // A refused call must leave its outputs alone; a caller that ignored the status would otherwise
  // use a pointer it was never given.
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(package_info, nullptr);
}

TEST_F(StandInMisuseTest, PointersOutsideTheCallersMemoryAreRefusedNotFollowed) {
  void* keep = nullptr;
  void* freed = nullptr;
  void* four = nullptr;
  ASSERT_EQ(bs()->AllocatePool(EfiBootServicesData, 16, &keep), EFI_SUCCESS);  // keeps the pool pages
  ASSERT_EQ(bs()->AllocatePool(EfiBootServicesData, 32, &freed), EFI_SUCCESS);
  ASSERT_EQ(bs()->AllocatePool(EfiBootServicesData, 4, &four), EFI_SUCCESS);
  ASSERT_EQ(bs()->FreePool(freed), EFI_SUCCESS);
  // Still a well-formed address after the FreePool above, so it can be refused only by checking it
  // against the live allocations.
  const auto* freed_guid = static_cast<const EFI_GUID*>(freed);
  // A handle identifies an entry in the handle database and is not memory the caller may have
  // written to; the device address below is not the caller's either.
  void* handle_value = platform().status_codes().Handle();
  void* device_window = reinterpret_cast<void*>(0xFEC00000);
  VOID* buffer = four;
  UINTN size = 8;  // claims twice the room the buffer has
  EFI_FV_FILETYPE type = 0;
  EFI_FV_FILE_ATTRIBUTES attributes = 0;
  UINT32 authentication = 0;
  UINT32 count = 0;
  std::uint8_t host_bytes[8] = {};
  // Three kinds of bad pointer appear: a freed block, an address that was never the caller's
  // memory, and a live block whose claimed size runs past its end. In the last kind the start
  // address is valid, so the whole range has to be checked: four holds 4 bytes, but ReadSection
  // and SetPtr are told 8.
  const Misuse misuses[] = {
      {"EFI_CPU_ARCH_PROTOCOL.GetTimerValue",
       [&] { return cpu_->GetTimerValue(cpu_, 0, static_cast<UINT64*>(freed), nullptr); }},
      {"EFI_CPU_ARCH_PROTOCOL.GetInterruptState",
       [&] { return cpu_->GetInterruptState(cpu_, static_cast<BOOLEAN*>(handle_value)); }},
      {"FirmwareVolume2.ReadSection",
       [&] { return fv_->ReadSection(fv_, &kFile, EFI_SECTION_RAW, 0, &buffer, &size, &authentication); }},
      {"FirmwareVolume2.ReadFile",
       [&] { return fv_->ReadFile(fv_, freed_guid, nullptr, &size, &type, &attributes, &authentication); }},
      {"FirmwareVolume2.GetNextFile",
       [&] {
         EFI_GUID name{};
         return fv_->GetNextFile(fv_, reinterpret_cast<void*>(0x800), &type, &name, &attributes, &size);
       }},
      {"PROCESSOR_INFO_PROTOCOL.GetProcessorInfoTable",
       [&] { return info_->GetProcessorInfoTable(info_, static_cast<PROCESSOR_INFO_RECORD**>(freed), &count); }},
      {"PROCESSOR_PACKAGE_PROTOCOL.GetPackageInfo",
       [&] { return package_->GetPackageInfo(package_, 0, static_cast<PROCESSOR_PACKAGE_INFO**>(device_window)); }},
      {"PCD_PROTOCOL.SetPtr",
       [&] {
         // SetPtr takes the size by address, since it can write a size back, so it needs a
         // variable rather than a constant.
         UINTN four_bytes_claimed_as_eight = 8;
         return pcd_->SetPtr(1, &four_bytes_claimed_as_eight, four);
       }},
      {"PCD_PROTOCOL.SetPtrEx",
       [&] {
         // A size that fits well within host_bytes, which leaves the freed GUID as the pointer at
         // fault.
         UINTN one = 1;
         return pcd_->SetPtrEx(freed_guid, 1, &one, host_bytes);
       }},
  };
  for (const Misuse& m : misuses) {
    SCOPED_TRACE(m.member);
    EXPECT_EQ(m.call(), EFI_INVALID_PARAMETER);
    ExpectOneFault(m.member);
  }
  // Get8Ex returns the value itself and has no status, so a refusal shows only as 0 together with
  // the recorded fault.
  EXPECT_EQ(pcd_->Get8Ex(freed_guid, 1), 0);
  ExpectOneFault("PCD_PROTOCOL.Get8Ex");

  // A pointer token holds a bounded value: a size beyond it is refused, and
  // the host buffer behind it is not read at all.
  UINTN huge = UINTN{1} << 40;
  EXPECT_EQ(pcd_->SetPtr(2, &huge, host_bytes), EFI_INVALID_PARAMETER);
  ExpectOneFault("PCD_PROTOCOL.SetPtr");
  // The refusal also reports the limit: the largest permitted size replaces the one passed in.
  EXPECT_EQ(huge, standins::Pcd::kMaxPointerSize);
  // The token stays unset, so the refused call stored nothing, not even a shortened value.
  EXPECT_EQ(pcd_->GetPtr(2), nullptr);

  // freed was given back near the start of the test, so only these two blocks are still to be
  // released.
  EXPECT_EQ(bs()->FreePool(four), EFI_SUCCESS);
  EXPECT_EQ(bs()->FreePool(keep), EFI_SUCCESS);
}

}  // namespace
}  // namespace dxesim

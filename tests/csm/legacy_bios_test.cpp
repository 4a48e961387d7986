// The legacy BIOS stand-in: blocks of the legacy region handed out and
// copied into, copies anywhere else refused, the members not modelled, and
// which boards have a CSM.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "dxesim/board.h"
#include "dxesim/boot.h"
#include "dxesim/handles.h"
#include "dxesim/standins/legacy_bios.h"
#include "platform_fixture.h"

namespace dxesim {
namespace {

class LegacyBiosTest : public testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    bios_ = standins::InstallLegacyBios(platform()).protocol();
  }
  // Asks for a block and checks the status in one step. A mismatch is recorded without stopping
  // the test, since a function that returns a value cannot use ASSERT_EQ. Callers expecting a
  // failure ignore the returned address.
  VOID* Get(UINTN size, UINTN region, UINTN alignment, EFI_STATUS expected = EFI_SUCCESS) {
    VOID* address = nullptr;
    EXPECT_EQ(bios_->GetLegacyRegion(bios_, size, region, alignment, &address), expected);
    return address;
  }
  EFI_LEGACY_BIOS_PROTOCOL* bios_ = nullptr;
};

TEST_F(LegacyBiosTest, HandsOutAlignedBlocksAndCopiesIntoThem) {
  // 44 bytes is 0x2C, so this block covers 0xF0000 to 0xF002B. The next free byte, 0xF002C, rounds
  // up to 0xF0030 for the second block.
  VOID* first = Get(44, EFI_LEGACY_REGION_F0000, 16);
  VOID* second = Get(16, EFI_LEGACY_REGION_F0000, 16);
  EXPECT_EQ(reinterpret_cast<UINTN>(first), 0xF0000u);
  EXPECT_EQ(reinterpret_cast<UINTN>(second), 0xF0030u) << "44 bytes rounded up to the next 16-byte boundary";
  // 0x30 is not a power of two, and 0xE0000 is not a multiple of it (32 bytes are left over). The
  // expected address does fit the lowest set bit, 0x10, taken as the alignment.
  EXPECT_EQ(reinterpret_cast<UINTN>(Get(8, EFI_LEGACY_REGION_E0000, 0x30)), 0xE0000u);

  char data[44];
  std::memset(data, 0x5A, sizeof data);
  ASSERT_EQ(bios_->CopyLegacyRegion(bios_, sizeof data, first, data), EFI_SUCCESS);
  // Reads the block straight through its address, so the legacy region must really be mapped there
  // in the test process.
  EXPECT_EQ(std::memcmp(first, data, sizeof data), 0);
  // Offset 40 plus 4 bytes ends exactly at 44, the last copy that still fits.
  ASSERT_EQ(bios_->CopyLegacyRegion(bios_, 4, static_cast<char*>(first) + 40, data), EFI_SUCCESS);

  // Copies that leave the blocks handed out.
  const std::pair<const char*, VOID*> refused[] = {
      {"past the end of a block", static_cast<char*>(first) + 41},
      {"into the gap between blocks", reinterpret_cast<VOID*>(0xF002C)},
      {"never handed out", reinterpret_cast<VOID*>(0xF8000)},
      {"outside the legacy region", data},
  };
  // Each copy is 4 bytes. From offset 41 it would end at 45, one byte too far; at 0xF002C it would
  // exactly fill the padding before the second block, which belongs to neither block.
  for (const auto& [what, to] : refused) EXPECT_EQ(bios_->CopyLegacyRegion(bios_, 4, to, data), EFI_ACCESS_DENIED) << what;
}

TEST_F(LegacyBiosTest, RegionSelectorsSizesAndExhaustion) {
  // A zero size, no region bit, an unknown region bit and an alignment larger than a 64 KiB
  // segment are bad arguments, kept apart from running out of space below.
  Get(0, EFI_LEGACY_REGION_F0000, 16, EFI_INVALID_PARAMETER);
  Get(16, 0, 16, EFI_INVALID_PARAMETER);
  Get(16, 4, 16, EFI_INVALID_PARAMETER);
  Get(16, EFI_LEGACY_REGION_F0000, 0x20000, EFI_INVALID_PARAMETER);
  // The free part of the 0xF0000 segment ends below the BIOS image; "either"
  // then falls back to the 0xE0000 segment, which in turn runs out.
  const UINTN free_f = standins::LegacyBios::kBiosImageBase - standins::LegacyBios::kSegmentF;
  // Takes the whole free part in one request, which fits only if the refused calls above used up
  // nothing.
  Get(free_f, EFI_LEGACY_REGION_F0000, 16);
  Get(16, EFI_LEGACY_REGION_F0000, 16, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(reinterpret_cast<UINTN>(Get(16, EFI_LEGACY_REGION_F0000 | EFI_LEGACY_REGION_E0000, 16)), 0xE0000u);
  // The segment is 0x10000 bytes long and 16 are already taken, so a request for all of it can no
  // longer fit.
  Get(0x10000, EFI_LEGACY_REGION_E0000, 16, EFI_OUT_OF_RESOURCES);
}

TEST_F(LegacyBiosTest, MembersNotModelledAnswerUnsupported) {
  UINTN n = 0;
  VOID* p = nullptr;
  UINT16 count = 0;
  // The members have different signatures, so each call is wrapped in a lambda returning
  // EFI_STATUS and one loop can check them all.
  const std::pair<const char*, std::function<EFI_STATUS()>> calls[] = {
      {"CheckPciRom", [&] { return bios_->CheckPciRom(bios_, nullptr, &p, &n, &n); }},
      {"LegacyBoot", [&] { return bios_->LegacyBoot(bios_, nullptr, 0, nullptr); }},
      {"UpdateKeyboardLedStatus", [&] { return bios_->UpdateKeyboardLedStatus(bios_, 0); }},
      {"GetBbsInfo", [&] { return bios_->GetBbsInfo(bios_, &count, nullptr, &count, nullptr); }},
      {"ShadowAllLegacyOproms", [&] { return bios_->ShadowAllLegacyOproms(bios_); }},
      {"PrepareToBootEfi", [&] { return bios_->PrepareToBootEfi(bios_, &count, nullptr); }},
      {"BootUnconventionalDevice", [&] { return bios_->BootUnconventionalDevice(bios_, {}, 0, nullptr, nullptr); }},
  };
  for (const auto& [name, call] : calls) EXPECT_EQ(call(), EFI_UNSUPPORTED) << name;
  // Int86 returns a BOOLEAN instead of a status, so it is checked outside the table; here true
  // means failure.
  EXPECT_TRUE(bios_->Int86(bios_, 0x10, nullptr)) << "the interrupt did not complete";
}

TEST(LegacyBiosBoards, TheDefaultBoardHasACsmAndTheUefiOnlyBoardHasNone) {
  for (const auto& [board, present] : {std::pair{"default", true}, std::pair{"uefi-only", false}}) {
    // A new platform for each board keeps the protocol installed by the first from being found on
    // the second.
    Platform platform;
    ApplyBoard(platform, LoadBoard(std::string(DXESIM_SOURCE_DIR) + "/boards/" + board));
    EXPECT_EQ(platform.handles().Locate(EFI_LEGACY_BIOS_PROTOCOL_GUID) != nullptr, present) << board;
    EXPECT_TRUE(platform.faults().empty());
  }
}

}  // namespace
}  // namespace dxesim

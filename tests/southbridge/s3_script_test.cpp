// The S3 boot script the driver records (the 8254 at start, device 31 at
// end of DXE) and its replay by the simulated resume.
#include "dxesim/s3_resume.h"
#include "dxesim/standins/pci_root_bridge_io.h"
#include "dxesim/standins/s3_save_state.h"
#include "southbridge_fixture.h"
#include "uefi/event_groups.h"

namespace southbridge_testing {
namespace {

using dxesim::standins::BootScriptEntry;

class S3ScriptTest : public SouthbridgeTest {
 protected:
  void SetUp() override {
    SouthbridgeTest::SetUp();
    // Installed before any test calls Start, because the driver records its 8254 writes during
    // start and needs the protocol by then.
    s3_ = &dxesim::standins::InstallS3SaveState(platform());
  }
  dxesim::standins::S3SaveState* s3_ = nullptr;
};

TEST_F(S3ScriptTest, StartRecordsTheFive8254WritesInOrderAfterMakingThem) {
  ASSERT_EQ(Start(), EFI_SUCCESS);
  // Control byte 0x36 selects counter 0, low then high byte, mode 3, so two data bytes follow.
  // 0x54 selects counter 1, low byte only, mode 2, so one byte, 0x12, completes it. The order
  // matters: a data byte means nothing to the 8254 without its control byte first.
  const std::vector<std::pair<std::uint64_t, std::uint8_t>> expected = {
      {0x43, 0x36}, {0x40, 0x00}, {0x40, 0x00}, {0x43, 0x54}, {0x41, 0x12}};
  ASSERT_EQ(s3_->script().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const BootScriptEntry& e = s3_->script()[i];
    EXPECT_EQ(e.opcode, EFI_BOOT_SCRIPT_IO_WRITE_OPCODE);
    EXPECT_EQ(e.width, EfiBootScriptWidthUint8);
    EXPECT_EQ(e.count, 1u);
    EXPECT_EQ(e.address, expected[i].first) << i;
    EXPECT_EQ(e.data, Bytes{expected[i].second}) << i;
  }
  // The script alone would not prove that the hardware was programmed, so the counters are checked
  // too.
  const dxesim::Pit8254::Counter& c0 = chipset().pit->counter(0);
  const dxesim::Pit8254::Counter& c1 = chipset().pit->counter(1);
  EXPECT_TRUE(c0.programmed && c1.programmed);
  EXPECT_EQ(c0.mode, 3);
  EXPECT_EQ(c0.reload, 0x0000) << "65536 counts";
  EXPECT_EQ(c1.mode, 2);
  EXPECT_EQ(c1.reload, 0x0012);
  EXPECT_FALSE(chipset().pit->counter(2).programmed);
}

TEST_F(S3ScriptTest, ResumeReplaysExactlyTheFiveWritesAndRestoresBothCounters) {
  ASSERT_EQ(Start(), EFI_SUCCESS);
  // End of DXE finds no root bridge here, so the script stays at five.
  SignalGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);
  hw().ClearTraces();
  const dxesim::S3ResumeReport& report = dxesim::SimulateS3Resume(platform());
  std::vector<std::pair<std::uint16_t, std::uint32_t>> replayed;
  // The trace is filtered by image name, so that accesses made by anything other than the resume
  // do not count as replay.
  for (const dxesim::PortAccess& a : hw().PortTrace())
    if (a.write && a.image == "S3 resume") replayed.emplace_back(a.port, a.value);
  EXPECT_EQ(replayed, (std::vector<std::pair<std::uint16_t, std::uint32_t>>{
                          {0x43, 0x36}, {0x40, 0x00}, {0x40, 0x00}, {0x43, 0x54}, {0x41, 0x12}}));
  EXPECT_EQ(report.replayed, 5u);
  EXPECT_TRUE(report.all_restored());
  EXPECT_EQ(chipset().pit->counter(1).reload, 0x12);
  EXPECT_FALSE(chipset().pic->master().initialised) << "the 8259 is not in the script: it stays lost";
}

TEST_F(S3ScriptTest, ResumeReportsARegisterTheScriptDoesNotRestore) {
  ASSERT_EQ(Start(), EFI_SUCCESS);
  // Counter 0 reprogrammed after the script was recorded, and not recorded.
  hw().IoWrite(0x43, 1, 0x34);
  // The counter takes the low byte first, so 0x9C and 0x2E give a reload value of 0x2E9C in mode
  // 2. The replay puts back mode 3 with reload 0, hence the mismatch reported for check 0.
  hw().IoWrite(0x40, 1, 0x9C);
  hw().IoWrite(0x40, 1, 0x2E);
  const dxesim::S3ResumeReport& report = dxesim::SimulateS3Resume(platform());
  EXPECT_FALSE(report.all_restored());
  EXPECT_FALSE(report.checks.at(0).restored) << report.checks.at(0).at_suspend << " / "
                                             << report.checks.at(0).after_resume;
  EXPECT_TRUE(report.checks.at(4).restored) << "counter 1 was not touched";
}

// Device 31's registers saved at end of DXE, read through the root bridge.
class EndOfDxeScriptTest : public S3ScriptTest {
 protected:
  // Adds what the end-of-DXE work needs: a root bridge to read through, and device 31 function 0
  // with known values at 0x84 and 0x88. Function 4 is left to the tests, as its absence is a case
  // of its own.
  void SetUp() override {
    S3ScriptTest::SetUp();
    dxesim::standins::InstallPciRootBridgeIo(platform(), {}, 0);
    hw().AddPciFunction(0, 31, 0).SetDword(0x84, 0x00FC0A01).SetDword(0x88, 0x000C0681);
  }
  // Drops the 8254 entries and keeps script order. An address holds bus, device, function and
  // register in one byte each from the top: 0x001F0410 is bus 0, device 31, function 4, register
  // 0x10.
  std::vector<std::uint64_t> SavedAddresses() {
    std::vector<std::uint64_t> out;
    for (const BootScriptEntry& e : s3_->script())
      if (e.opcode == EFI_BOOT_SCRIPT_PCI_CONFIG_WRITE_OPCODE) out.push_back(e.address);
    return out;
  }
};

TEST_F(EndOfDxeScriptTest, WithFunction4AbsentOnlyTheFourFunction0RegistersAreSaved) {
  ASSERT_EQ(Start(), EFI_SUCCESS);
  SignalGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);
  EXPECT_EQ(SavedAddresses(), (std::vector<std::uint64_t>{0x001F0084, 0x001F0088, 0x001F008C, 0x001F0090}));
  // Entries 0 to 4 are the 8254 writes, so index 5 is the first saved register. Its value
  // 0x00FC0A01 is stored low byte first.
  EXPECT_EQ(s3_->script()[5].data, (Bytes{0x01, 0x0A, 0xFC, 0x00}));
}

// The command register at 0x04 has to follow the bases at 0x10, 0x14 and 0x20. Replayed earlier,
// it would turn on decoding while the bases still held their values from after the power loss.
TEST_F(EndOfDxeScriptTest, WithFunction4PresentItsRegistersFollowAndTheCommandRegisterComesLast) {
  hw().AddPciFunction(0, 31, 4).SetIds(0x8086, 0x9D23).SetDword(0x10, 0xFE010004).SetWord(0x04, 0x0003);
  ASSERT_EQ(Start(), EFI_SUCCESS);
  SignalGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);
  SignalGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);  // once only: the notification closed its event
  EXPECT_EQ(SavedAddresses(), (std::vector<std::uint64_t>{0x001F0084, 0x001F0088, 0x001F008C, 0x001F0090, 0x001F0410,
                                                          0x001F0414, 0x001F0420, 0x001F043C, 0x001F0404}));
  const BootScriptEntry& command = s3_->script().back();
  // A 16-bit width keeps the replay away from the status register in the upper half of the same
  // dword, where writing ones clears bits.
  EXPECT_EQ(command.width, EfiBootScriptWidthUint16);
  EXPECT_EQ(command.data, (Bytes{0x03, 0x00}));
  // And the resume puts the BAR back after the power loss.
  const dxesim::S3ResumeReport& report = dxesim::SimulateS3Resume(platform());
  EXPECT_TRUE(report.all_restored());
  EXPECT_EQ(hw().FindPciFunction(0, 31, 4)->Dword(0x10), 0xFE010004u);
}

// Write takes variable arguments, so each number is cast to the exact type the callee reads; a
// plain int could be misread. Start is not called, so the script begins empty: one accepted write
// leaves one entry, and both failed calls are listed as refused.
TEST_F(S3ScriptTest, OpcodesTheStandInDoesNotRecordAreRefusedWithUnsupported) {
  EFI_S3_SAVE_STATE_PROTOCOL* p = s3_->protocol();
  UINT8 value = 1;
  EXPECT_EQ(p->Write(p, EFI_BOOT_SCRIPT_STALL_OPCODE, UINTN(10)), EFI_UNSUPPORTED);
  EXPECT_EQ(p->Write(p, EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, EfiBootScriptWidthMaximum, UINT64(0x80), UINTN(1), &value),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(p->Write(p, EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, EfiBootScriptWidthUint8, UINT64(0x80), UINTN(1), &value),
            EFI_SUCCESS);
  EXPECT_EQ(s3_->script().size(), 1u);
  EXPECT_EQ(s3_->refused().size(), 2u);
}

}  // namespace
}  // namespace southbridge_testing

// EFI_LEGACY_8259_PROTOCOL through the started driver: what reaches the
// 8259 pair and the ELCR, and what the members refuse.
#include "dxesim/images.h"
#include "southbridge_fixture.h"

namespace southbridge_testing {
namespace {

using Writes = std::vector<std::pair<std::uint16_t, std::uint32_t>>;

// Each test begins with the driver started and the port trace empty, so DriverPortWrites reports
// what the test's own calls wrote and nothing from the start.
class Legacy8259Test : public SouthbridgeTest {
 protected:
  void SetUp() override {
    SouthbridgeTest::SetUp();
    ASSERT_EQ(Start(), EFI_SUCCESS);
    pic_ = Legacy8259();
    ASSERT_NE(pic_, nullptr);
    hw().ClearTraces();
  }
  EFI_LEGACY_8259_PROTOCOL* pic_ = nullptr;
};

TEST_F(Legacy8259Test, StartLeavesBothControllersInitialisedAtTheirBasesWithEveryLineMasked) {
  // Every output starts at a value other than the expected one, so a word that GetMask left
  // unwritten would fail.
  UINT16 legacy_mask = 0, legacy_edge = 1, protected_mask = 0, protected_edge = 1;
  EXPECT_EQ(pic_->GetMask(pic_, &legacy_mask, &legacy_edge, &protected_mask, &protected_edge), EFI_SUCCESS);
  EXPECT_EQ(legacy_mask, 0xFFFF);
  EXPECT_EQ(legacy_edge, 0x0000);
  EXPECT_EQ(protected_mask, 0xFFFF);
  EXPECT_EQ(protected_edge, 0x0000);
  UINT8 vector = 0;
  EXPECT_EQ(pic_->GetVector(pic_, Efi8259Irq0, &vector), EFI_SUCCESS);
  EXPECT_EQ(vector, 0x58);
  EXPECT_EQ(pic_->GetVector(pic_, Efi8259Irq8, &vector), EFI_SUCCESS);
  EXPECT_EQ(vector, 0x70);
  EXPECT_EQ(pic_->GetVector(pic_, Efi8259Irq15, &vector), EFI_SUCCESS);
  EXPECT_EQ(vector, 0x77);

  const dxesim::Pic8259& master = chipset().pic->master();
  const dxesim::Pic8259& slave = chipset().pic->slave();
  EXPECT_TRUE(master.initialised && slave.initialised);
  EXPECT_EQ(master.vector_base, 0x58);
  EXPECT_EQ(slave.vector_base, 0x70);
  // The two chips encode the same wiring differently: the master takes a bit mask, 1 << 2 = 0x04,
  // and the slave takes the plain input number 2.
  EXPECT_EQ(master.icw3, 0x04) << "slave on input 2";
  EXPECT_EQ(slave.icw3, 0x02) << "slave identity 2";
  EXPECT_EQ(master.icw4, 0x01);
  EXPECT_EQ(chipset().pic->mask(), 0xFFFF);
  EXPECT_EQ(chipset().elcr->value(), 0x0000);
  EXPECT_TRUE(hw().InterruptsEnabled()) << "interrupts were on before start";
}

TEST_F(Legacy8259Test, StartProgramsTheControllerWithInterruptsHeldOff) {
  // The trace of the start itself: every 8259 and ELCR write had IF clear.
  FreshPlatform();
  // SetUp cleared the trace of its own start, so the driver is started again on a new platform to
  // have its writes on record.
  ASSERT_EQ(Start(), EFI_SUCCESS);
  bool any = false;
  for (const dxesim::PortAccess& a : hw().PortTrace()) {
    if (a.image != "southbridge_init" || !a.write) continue;
    if (a.port == 0x20 || a.port == 0x21 || a.port == 0xA0 || a.port == 0xA1 || a.port == 0x4D0 || a.port == 0x4D1) {
      any = true;
      EXPECT_FALSE(a.interrupts_enabled) << "port " << a.port;
    }
  }
  // Without this check the test would pass even if the loop had matched no write at all.
  EXPECT_TRUE(any);
}

TEST_F(Legacy8259Test, SetVectorBaseReinitialisesOnlyAControllerWhoseBaseChanges) {
  EXPECT_EQ(pic_->SetVectorBase(pic_, 0x58, 0x70), EFI_SUCCESS);
  EXPECT_EQ(DriverPortWrites(), Writes{}) << "unchanged bases write nothing";
  EXPECT_EQ(pic_->SetVectorBase(pic_, 0x08, 0x70), EFI_SUCCESS);
  // The 8259 takes its initialisation words in this fixed order: ICW1 on the command port, then
  // the vector base, the cascade wiring and the mode on the data port. The slave's base is
  // unchanged, so nothing goes to 0xA0 or 0xA1.
  EXPECT_EQ(DriverPortWrites(), (Writes{{0x20, 0x11}, {0x21, 0x08}, {0x21, 0x04}, {0x21, 0x01}}));
  EXPECT_EQ(chipset().pic->master().vector_base, 0x08);
  // The single initialisation is the one made by the driver's start.
  EXPECT_EQ(chipset().pic->slave().initialisations, 1u);
  UINT8 vector = 0;
  pic_->GetVector(pic_, Efi8259Irq3, &vector);
  EXPECT_EQ(vector, 0x0B);
}

TEST_F(Legacy8259Test, EnableIrqChangesOnlyTheCurrentModesWordsAndWritesTheFourPorts) {
  EXPECT_EQ(pic_->EnableIrq(pic_, Efi8259Irq0, FALSE), EFI_SUCCESS);
  EXPECT_EQ(DriverPortWrites(), (Writes{{0x21, 0xFE}, {0xA1, 0xFF}, {0x4D0, 0x00}, {0x4D1, 0x00}}));
  UINT16 legacy_mask = 0, protected_mask = 0;
  pic_->GetMask(pic_, &legacy_mask, nullptr, &protected_mask, nullptr);
  EXPECT_EQ(legacy_mask, 0xFFFF);
  EXPECT_EQ(protected_mask, 0xFFFE);

  hw().ClearTraces();
  EXPECT_EQ(pic_->EnableIrq(pic_, Efi8259Irq9, TRUE), EFI_SUCCESS);
  EXPECT_EQ(DriverPortWrites(), (Writes{{0x21, 0xFE}, {0xA1, 0xFD}, {0x4D0, 0x00}, {0x4D1, 0x02}}));
  EXPECT_EQ(chipset().pic->mask(), 0xFDFE);
  EXPECT_EQ(chipset().elcr->value(), 0x0200);

  EXPECT_EQ(pic_->DisableIrq(pic_, Efi8259Irq9), EFI_SUCCESS);
  EXPECT_EQ(chipset().pic->mask(), 0xFFFE);
  EXPECT_EQ(chipset().elcr->value(), 0x0200) << "DisableIrq leaves the trigger mode";
}

TEST_F(Legacy8259Test, ModesKeepTheirOwnWordsAndOnlyTheCurrentSetReachesTheHardware) {
  UINT16 legacy_mask = 0xFFF8, legacy_edge = 0x0C00;
  EXPECT_EQ(pic_->SetMask(pic_, &legacy_mask, &legacy_edge, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(chipset().pic->mask(), 0xFFFF) << "still protected mode";
  // Null mask and trigger arguments keep the stored legacy words, so the values given to SetMask
  // are the ones now written.
  EXPECT_EQ(pic_->SetMode(pic_, Efi8259LegacyMode, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(chipset().pic->mask(), 0xFFF8);
  EXPECT_EQ(chipset().elcr->value(), 0x0C00);
  EXPECT_EQ(chipset().pic->master().vector_base, 0x58) << "a mode change does not move the bases";
}

TEST_F(Legacy8259Test, OutOfRangeIrqsAndModesAreRefusedBeforeAnythingChanges) {
  // The lines run from 0 to 15, so 16 is the first value out of range.
  auto irq16 = static_cast<EFI_8259_IRQ>(16);
  UINT8 vector = 0xAB;
  UINT16 mask = 0;
  // The zero mask would enable every line if the bad mode were accepted, which the check of the
  // protected mask at the end would reveal.
  EXPECT_EQ(pic_->SetMode(pic_, static_cast<EFI_8259_MODE>(2), &mask, &mask), EFI_INVALID_PARAMETER);
  EXPECT_EQ(pic_->EnableIrq(pic_, irq16, FALSE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(pic_->DisableIrq(pic_, irq16), EFI_INVALID_PARAMETER);
  EXPECT_EQ(pic_->EndOfInterrupt(pic_, irq16), EFI_INVALID_PARAMETER);
  EXPECT_EQ(pic_->GetVector(pic_, irq16, &vector), EFI_INVALID_PARAMETER);
  EXPECT_EQ(vector, 0xAB);
  EXPECT_EQ(pic_->GetVector(pic_, Efi8259Irq0, nullptr), EFI_INVALID_PARAMETER) << "no output";
  EXPECT_EQ(pic_->GetInterruptLine(pic_, nullptr, nullptr), EFI_INVALID_PARAMETER) << "no output";
  EXPECT_EQ(DriverPortWrites(), Writes{});
  UINT16 protected_mask = 0;
  pic_->GetMask(pic_, nullptr, nullptr, &protected_mask, nullptr);
  EXPECT_EQ(protected_mask, 0xFFFF);
}

TEST_F(Legacy8259Test, EndOfInterruptGoesToTheSlaveFirstForItsLines) {
  EXPECT_EQ(pic_->EndOfInterrupt(pic_, Efi8259Irq3), EFI_SUCCESS);
  EXPECT_EQ(DriverPortWrites(), (Writes{{0x20, 0x20}}));
  hw().ClearTraces();
  EXPECT_EQ(pic_->EndOfInterrupt(pic_, Efi8259Irq12), EFI_SUCCESS);
  EXPECT_EQ(DriverPortWrites(), (Writes{{0xA0, 0x20}, {0x20, 0x20}}));
  EXPECT_EQ(chipset().pic->master().eoi_commands.size(), 2u);
  EXPECT_EQ(chipset().pic->slave().eoi_commands.size(), 1u);
}

TEST_F(Legacy8259Test, GetInterruptLineReadsTheDevicesLineOrLeavesTheOutputAlone) {
  UINT8 vector = 0xAB;
  // The driver's own image handle carries no PCI I/O.
  EFI_HANDLE no_pci_io = platform().images().images().front().handle;
  EXPECT_EQ(pic_->GetInterruptLine(pic_, no_pci_io, &vector), EFI_INVALID_PARAMETER);
  EXPECT_EQ(vector, 0xAB);

  hw().AddPciFunction(0, 31, 4).SetIds(0x8086, 0x9D23).SetByte(0x3C, 0x0B);
  FakePciIo smbus(0, 31, 4);
  EXPECT_EQ(pic_->GetInterruptLine(pic_, smbus.Install(platform()), &vector), EFI_SUCCESS);
  EXPECT_EQ(vector, 0x0B) << "the line as configuration space holds it, not a vector";
}

}  // namespace
}  // namespace southbridge_testing

// The chipset's legacy devices in the hardware model: what a sequence of
// port writes leaves programmed in the 8259s, the ELCR and the 8254, the
// SMIs port 0xB2 records, and the power loss of an S3 suspend.
#include <gtest/gtest.h>

#include "dxesim/chipset.h"
#include "platform_fixture.h"

namespace dxesim {
namespace {

class ChipsetTest : public testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    chipset_ = &AttachChipset(platform(), {{0xFDCF0200, 0x90000000}});
  }
  void Out(std::uint16_t port, std::uint8_t value) { platform().hardware().IoWrite(port, 1, value); }
  std::uint32_t In(std::uint16_t port) { return platform().hardware().IoRead(port, 1); }
  Chipset* chipset_ = nullptr;
};

TEST_F(ChipsetTest, An8259TakesIcw2To4AfterIcw1AndThenMasksOnItsDataPort) {
  Out(0x20, 0x11);
  Out(0x21, 0x5B);  // the low three bits of a vector base are not stored
  EXPECT_FALSE(chipset_->pic->master().initialised) << "ICW3 and ICW4 still to come";
  Out(0x21, 0x04);
  Out(0x21, 0x01);
  Out(0x21, 0xFB);
  const Pic8259& master = chipset_->pic->master();
  EXPECT_TRUE(master.initialised);
  EXPECT_EQ(master.vector_base, 0x58);
  EXPECT_EQ(master.icw3, 0x04);
  EXPECT_EQ(master.icw4, 0x01);
  EXPECT_EQ(master.mask, 0xFB);
  EXPECT_EQ(In(0x21), 0xFBu);
  // A single controller without ICW4 (ICW1 0x12): ICW2 completes it.
  Out(0xA0, 0x12);
  Out(0xA1, 0x70);
  EXPECT_TRUE(chipset_->pic->slave().initialised);
  EXPECT_EQ(chipset_->pic->slave().icw3, 0x00);
  Out(0xA1, 0x0F);
  EXPECT_EQ(chipset_->pic->mask(), 0x0FFB);
  // A new ICW1 clears the mask and starts over.
  Out(0x20, 0x11);
  EXPECT_EQ(chipset_->pic->master().mask, 0x00);
  Out(0x20, 0x20);  // OCW2 during initialisation is still a command
  EXPECT_EQ(chipset_->pic->master().eoi_commands, std::vector<std::uint8_t>{0x20});
}

TEST_F(ChipsetTest, The8254DecodesControlWordsAndTakesReloadsInTheirAccessForm) {
  Out(0x43, 0x36);  // counter 0, low then high, mode 3
  Out(0x40, 0x9C);
  EXPECT_FALSE(chipset_->pit->counter(0).programmed) << "the high byte is missing";
  Out(0x40, 0x2E);
  EXPECT_TRUE(chipset_->pit->counter(0).programmed);
  EXPECT_EQ(chipset_->pit->counter(0).reload, 0x2E9C);
  EXPECT_EQ(In(0x40), 0x9Cu);
  EXPECT_EQ(In(0x40), 0x2Eu);
  Out(0x43, 0x5E);  // counter 1, low byte, mode 7 (an alias of mode 3), binary
  Out(0x41, 0x12);
  EXPECT_EQ(chipset_->pit->counter(1).mode, 3);
  EXPECT_EQ(chipset_->pit->counter(1).reload, 0x0012);
  Out(0x43, 0x00);  // a latch of counter 0 changes no programming
  EXPECT_EQ(chipset_->pit->counter(0).control, 0x36);
  Out(0x42, 0x55);  // counter 2 has no control word yet: the byte goes nowhere
  EXPECT_FALSE(chipset_->pit->counter(2).programmed);
}

TEST_F(ChipsetTest, SmisAreRecordedAndPowerLossForgetsTheProgramming) {
  Out(0xB2, 0xBB);
  ASSERT_EQ(chipset_->smi->smis().size(), 1u);
  EXPECT_EQ(chipset_->smi->smis()[0].value, 0xBB);
  EXPECT_EQ(chipset_->smi->smis()[0].image, "host");
  platform().hardware().SetTracing(false);
  platform().hardware().IoWrite(0xB2, 1, 0xBC, "southbridge_init");
  ASSERT_EQ(chipset_->smi->smis().size(), 2u);
  EXPECT_EQ(chipset_->smi->smis()[1].image, "southbridge_init") << "the caller is known without the trace";
  platform().hardware().SetTracing(true);
  Out(0x4D1, 0x0E);
  Out(0x43, 0x54);
  Out(0x41, 0x12);
  chipset_->elcr->PowerLoss();
  chipset_->pit->PowerLoss();
  EXPECT_EQ(chipset_->elcr->value(), 0x0000);
  EXPECT_FALSE(chipset_->pit->counter(1).programmed);
  EXPECT_EQ(platform().hardware().MmioRead(0xFDCF0200, 4), 0x90000000u) << "the board's sideband register";
  EXPECT_EQ(platform().hardware().MmioRead(0xFDCF0204, 4), 0xFFFFFFFFu) << "one the board did not set";
}

}  // namespace
}  // namespace dxesim

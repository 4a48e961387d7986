// PCI configuration space through ports 0xCF8/0xCFC and through ECAM.
#include <gtest/gtest.h>

#include "dxesim/hardware.h"
#include "platform_fixture.h"

namespace dxesim {
namespace {

// Checks that PCI configuration space gives the same answers through the 0xCF8/0xCFC port pair and
// through the memory-mapped window. The two helpers turn one bus, device, function and register
// into the address form each path expects. The fixture plants a function at 0/31/0 in which bytes
// 4 to 0xFF hold their own offset, so a value read back shows which bytes were reached. Port
// accesses need two steps in order: the doubleword written to 0xCF8 stays selected and decides
// what later accesses from 0xCFC on touch.
constexpr std::uint32_t ConfigAddress(unsigned bus, unsigned device, unsigned function, unsigned reg) {
  return 0x80000000u | bus << 16 | device << 11 | function << 8 | (reg & 0xFC);
}
// Each function gets 4 KiB here, so reg is or-ed in whole and must stay below 0x1000, or it would
// spill into the function bits. Device 31 contributes 31 << 15 = 0xF8000.
constexpr std::uint64_t EcamAddress(unsigned bus, unsigned device, unsigned function, unsigned reg) {
  return HardwareModel::kEcamBase | std::uint64_t(bus) << 20 | device << 15 | function << 12 | reg;
}

class PciConfigTest : public testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    PciFunction& f = hw().AddPciFunction(0, 31, 0).SetIds(0x8086, 0x9D50);
    // Starts at 4 to leave the IDs in bytes 0 to 3 alone. The 16-bit counter is needed because an
    // 8-bit one could never reach 0x100.
    for (std::uint16_t i = 4; i < 0x100; ++i) f.SetByte(i, std::uint8_t(i));
    // Lies beyond the 8-bit register field of 0xCF8, so only the memory-mapped path can address
    // it.
    f.SetDword(0x100, 0xCAFEF00D);
  }
  HardwareModel& hw() { return platform().hardware(); }
};

TEST_F(PciConfigTest, DataPortByteLanesFollowThePortOffset) {
  // One address write serves every case below. The port's distance from 0xCFC picks the byte, so
  // 0xCFD gives offset 0x41.
  hw().IoWrite(0xCF8, 4, ConfigAddress(0, 31, 0, 0x40));
  struct Case {
    std::uint16_t port;
    unsigned width;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {0xCFC, 4, 0x43424140}, {0xCFC, 1, 0x40}, {0xCFD, 1, 0x41},   {0xCFE, 1, 0x42},
      {0xCFF, 1, 0x43},       {0xCFC, 2, 0x4140}, {0xCFE, 2, 0x4342},
      // Lanes past 0xCFF reach no configuration byte.
      {0xCFF, 2, 0xFF43},
  };
  for (const Case& c : cases)
    EXPECT_EQ(hw().IoRead(c.port, c.width), c.expected) << std::hex << "port " << c.port << " width " << c.width;

  hw().IoWrite(0xCF8, 4, ConfigAddress(0, 31, 0, 0x00));
  EXPECT_EQ(hw().IoRead(0xCFC, 4), 0x9D508086u);
}

TEST_F(PciConfigTest, AddressDecodeSelectsBusDeviceFunctionAndDoubleword) {
  // For register 0xFC this function's port address is 0x80000000 | 0x30000 | 0x2800 | 0x600 | 0xFC
  // = 0x80032EFC.
  hw().AddPciFunction(3, 5, 6).SetIds(0x1234, 0x5678).SetDword(0xFC, 0x11223344);
  hw().IoWrite(0xCF8, 4, ConfigAddress(3, 5, 6, 0xFC));
  EXPECT_EQ(hw().IoRead(0xCFC, 4), 0x11223344u);
  hw().IoWrite(0xCF8, 4, ConfigAddress(3, 5, 6, 0xFF) | 0x3);  // the low two bits do not select bytes
  EXPECT_EQ(hw().IoRead(0xCFC, 4), 0x11223344u);
  EXPECT_EQ(hw().IoRead(0xCF8, 4), ConfigAddress(3, 5, 6, 0xFF) | 0x3) << "0xCF8 reads back as written";
  hw().IoWrite(0xCF8, 4, ConfigAddress(3, 5, 7, 0x00));
  EXPECT_EQ(hw().IoRead(0xCFC, 4), 0xFFFFFFFFu) << "absent function";
  hw().IoWrite(0xCFC, 4, 0);  // dropped
  EXPECT_EQ(hw().FindPciFunction(3, 5, 7), nullptr);
}

TEST_F(PciConfigTest, WithoutTheEnableBitTheDataPortReachesNothing) {
  // With bit 31 clear the address becomes 0x0000F840, which still names 0/31/0 but selects
  // nothing.
  hw().IoWrite(0xCF8, 4, ConfigAddress(0, 31, 0, 0x40) & ~0x80000000u);
  EXPECT_EQ(hw().IoRead(0xCFC, 4), 0xFFFFFFFFu);
  hw().IoWrite(0xCFC, 1, 0x00);
  // The byte started as 0x40, so a write that got through would show as 0.
  EXPECT_EQ(hw().FindPciFunction(0, 31, 0)->Byte(0x40), 0x40);
}

TEST_F(PciConfigTest, OnlyDoublewordAccessesReachTheAddressRegister) {
  // This is bus 0, device 31, function 0, register 0x40: 31 << 11 gives 0xF800.
  hw().IoWrite(0xCF8, 4, 0x8000F840);
  hw().IoWrite(0xCF8, 1, 0x00);
  hw().IoWrite(0xCFA, 2, 0x0000);
  EXPECT_EQ(hw().PciConfigAddress(), 0x8000F840u);
  EXPECT_EQ(hw().IoRead(0xCF8, 2), 0xFFFFu);
}

TEST_F(PciConfigTest, WritesHonourTheMasksAndRunTheHook) {
  PciFunction& f = *hw().FindPciFunction(0, 31, 0);
  // Set mask bits are writable. Writing 0xCD over 0x44 gives (0x44 & 0xF0) | (0xCD & 0x0F) = 0x4D.
  f.SetWriteMask(0x44, 0x0F);
  std::vector<std::pair<std::uint16_t, std::uint32_t>> hooked;
  // The hook runs once per access, not per byte, and receives the value before masking. Its
  // SetByte call does not run the hook again, or more than one entry would be recorded.
  f.SetWriteHook([&](PciFunction& fn, std::uint16_t offset, unsigned, std::uint32_t value) {
    hooked.emplace_back(offset, value);
    fn.SetByte(0x45, 0);  // e.g. a status byte cleared by the write
  });
  hw().IoWrite(0xCF8, 4, ConfigAddress(0, 31, 0, 0x44));
  hw().IoWrite(0xCFC, 2, 0xABCD);
  EXPECT_EQ(f.Byte(0x44), 0x4D) << "high nibble kept by the mask";
  EXPECT_EQ(f.Byte(0x45), 0x00);
  ASSERT_EQ(hooked.size(), 1u);
  EXPECT_EQ(hooked[0].first, 0x44);
  EXPECT_EQ(hooked[0].second, 0xABCDu);

  hw().IoWrite(0xCF8, 4, ConfigAddress(0, 31, 0, 0x00));
  hw().IoWrite(0xCFC, 4, 0);
  EXPECT_EQ(f.vendor_id(), 0x8086) << "identification bytes are read-only";
  EXPECT_EQ(f.device_id(), 0x9D50);
}

TEST_F(PciConfigTest, EcamReachesTheSameSpaceAndTheExtendedRegisters) {
  // The address is spelled out to check the layout without EcamAddress: 0xF8000 for device 31 plus
  // offset 2, the device ID.
  EXPECT_EQ(hw().MmioRead(0xF00F8002, 2), 0x9D50u);
  EXPECT_EQ(hw().MmioRead(EcamAddress(0, 31, 0, 0x40), 4), 0x43424140u);
  EXPECT_EQ(hw().MmioRead(EcamAddress(0, 31, 0, 0x100), 4), 0xCAFEF00Du);
  EXPECT_EQ(hw().MmioRead(EcamAddress(0, 31, 0, 0x40), 8), 0x4746454443424140u);
  hw().MmioWrite(EcamAddress(0, 31, 0, 0x104), 1, 0x77);
  EXPECT_EQ(hw().FindPciFunction(0, 31, 0)->Byte(0x104), 0x77);

  EXPECT_EQ(hw().MmioRead(EcamAddress(0, 30, 0, 0), 4), 0xFFFFFFFFu) << "absent function";
  hw().MmioWrite(EcamAddress(0, 30, 0, 0x10), 4, 0);  // dropped, not a fault: the window is there

  // A bus takes 1 MiB of the window. Bus 127 is the last one inside it, and bus 128 would start
  // 0x8000000 above the base.
  hw().AddPciFunction(127, 0, 0).SetIds(0x8086, 0x1111);
  hw().AddPciFunction(128, 0, 0).SetIds(0x8086, 0x2222);
  EXPECT_EQ(hw().MmioRead(EcamAddress(127, 0, 0, 2), 2), 0x1111u);
  // Bus 128 lies past the window: nothing answers there, but the ports reach it.
  EXPECT_EQ(hw().MmioRead(EcamAddress(128, 0, 0, 2), 2), 0xFFFFu);
  EXPECT_EQ(hw().MmioTrace().back().target, MmioTarget::kNothing);
  hw().IoWrite(0xCF8, 4, ConfigAddress(128, 0, 0, 0));
  EXPECT_EQ(hw().IoRead(0xCFE, 2), 0x2222u);
}

TEST_F(PciConfigTest, AFreshFunctionsExtendedSpaceReadsZeroAndKeepsWhatSoftwareWrites) {
  PciFunction& f = hw().AddPciFunction(0, 28, 0).SetIds(0x8086, 0x9D10);
  EXPECT_EQ(hw().MmioRead(EcamAddress(0, 28, 0, 0x100), 4), 0u);
  EXPECT_EQ(hw().MmioRead(EcamAddress(0, 28, 0, 0xFFC), 4), 0u);
  EXPECT_EQ(f.WriteMask(0x0E), 0x00) << "header type";
  EXPECT_EQ(f.WriteMask(0x80C), 0xFF);
  // An access across the end of the header reaches both spaces.
  hw().MmioWrite(EcamAddress(0, 28, 0, 0xFE), 4, 0x44332211);
  // The write is little-endian: 0x2211 fills the last two header bytes and 0x4433 the first two
  // extended ones.
  EXPECT_EQ(f.Word(0xFE), 0x2211);
  EXPECT_EQ(f.Word(0x100), 0x4433);
  // A mask set in the extended space holds there; the others stay as they were.
  f.SetWriteMask(0x800, 0xF0);
  hw().MmioWrite(EcamAddress(0, 28, 0, 0x800), 2, 0xFFFF);
  EXPECT_EQ(f.Byte(0x800), 0xF0);
  EXPECT_EQ(f.Byte(0x801), 0xFF);
  hw().MmioWrite(EcamAddress(0, 28, 0, 0x00), 4, 0);
  EXPECT_EQ(f.vendor_id(), 0x8086) << "identification bytes stay read-only once a mask is set";
  EXPECT_EQ(f.WriteMask(0x0E), 0x00);
}

TEST_F(PciConfigTest, AddingAFunctionTwiceReturnsTheSameOne) {
  PciFunction& a = hw().AddPciFunction(0, 2, 0);
  a.SetIds(0x8086, 0x5917);
  PciFunction& b = hw().AddPciFunction(0, 2, 0);
  EXPECT_EQ(&a, &b);
  // The IDs set through a show that the second add did not reset the function.
  EXPECT_EQ(b.device_id(), 0x5917);
  // Device numbers have five bits, so 31 is the highest.
  EXPECT_THROW(hw().AddPciFunction(0, 32, 0), std::invalid_argument);
  EXPECT_THROW(a.SetByte(0x1000, 0), std::out_of_range);
  hw().RemovePciFunction(0, 2, 0);
  EXPECT_EQ(hw().FindPciFunction(0, 2, 0), nullptr);
}

}  // namespace
}  // namespace dxesim

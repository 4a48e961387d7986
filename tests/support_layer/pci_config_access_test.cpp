// Held-off PCI configuration access through ports 0xCF8/0xCFC, as the
// drivers do it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "probe_fixture.h"
#include "support/pci_config.h"

namespace dxesim::testing {
namespace {

using support::PciCfgAddress;
using support::PciCfgPortAddress;

// What another component left in 0xCF8 when the accessor interrupted it.
constexpr std::uint32_t kInterruptedAddress = 0x80001234;

class PciConfigAccessTest : public ProbeTest {
 protected:
  void SetUp() override {
    ProbeTest::SetUp();
    PciFunction& lpc = hw().AddPciFunction(0, 31, 0).SetIds(0x8086, 0x9D50);
    // Starts at 4 to keep the vendor and device identifiers. The 0x55 term tells the 256-byte
    // pages apart: 0x40 gets 0xC0 and 0x140 gets 0x15, where i * 7 alone would give 0xC0 for both.
    for (std::uint16_t i = 4; i < 0x200; ++i) lpc.SetByte(i, std::uint8_t(i * 7 + (i >> 8) * 0x55));
    // The upper command byte starts as 0x01, so a write wider than one byte at register 4 would
    // show.
    hw().AddPciFunction(0, 31, 4).SetIds(0x8086, 0x9D23).SetWord(0x04, 0x0100);
  }

  // Presets 0xCF8 and the interrupt flag, clears the traces and runs `access`.
  void RunHeldOff(bool interrupts, const std::function<void()>& access) {
    // This preset is itself a port write, so it has to come before ClearTraces; the trace then
    // starts with the accessor's own first access.
    hw().IoWrite(0xCF8, 4, kInterruptedAddress);
    hw().SetInterruptsEnabled(interrupts);
    hw().ClearTraces();
    access();
  }

  // The data-port accesses of the last run (everything but 0xCF8).
  std::vector<PortAccess> DataAccesses() const {
    // Leaves out the save, select and restore accesses, which all go to 0xCF8.
    std::vector<PortAccess> data;
    for (const PortAccess& a : platform_->hardware().PortTrace())
      if (a.port != 0xCF8) data.push_back(a);
    return data;
  }
};

// One accessor under test, with its arguments already bound, and the number of data-port accesses
// it should make.
struct Accessor {
  const char* name;
  std::function<void(SUPPORT_PROBE_PROTOCOL&)> call;
  unsigned data_accesses;  // 2 for the read-modify-write
};

std::vector<Accessor> Accessors() {
  // Bus 0, device 31, function 0, register 0x41: 31 << 15 is 0xF8000. The odd register makes the
  // low address bits matter.
  constexpr std::uint64_t a = 0xF8041;
  return {
      {"PciCfgRead8", [](SUPPORT_PROBE_PROTOCOL& p) { p.PciCfgRead8(a); }, 1},
      {"PciCfgRead16", [](SUPPORT_PROBE_PROTOCOL& p) { p.PciCfgRead16(a); }, 1},
      {"PciCfgRead32", [](SUPPORT_PROBE_PROTOCOL& p) { p.PciCfgRead32(a); }, 1},
      {"PciCfgWrite8", [](SUPPORT_PROBE_PROTOCOL& p) { p.PciCfgWrite8(a, 0x5A); }, 1},
      {"PciCfgOr8", [](SUPPORT_PROBE_PROTOCOL& p) { p.PciCfgOr8(a, 0x03); }, 2},
  };
}

TEST_F(PciConfigAccessTest, EveryAccessorRestoresPort0xCF8AndTheInterruptFlag) {
  for (const Accessor& accessor : Accessors()) {
    // Both states are needed: an accessor that always enabled interrupts at the end would pass
    // with them on and fail with them off.
    for (bool interrupts : {true, false}) {
      SCOPED_TRACE(std::string(accessor.name) + (interrupts ? " with interrupts on" : " with interrupts off"));
      RunHeldOff(interrupts, [&] { accessor.call(probe()); });
      EXPECT_EQ(hw().PciConfigAddress(), kInterruptedAddress);
      EXPECT_EQ(hw().InterruptsEnabled(), interrupts);

      const std::vector<PortAccess>& trace = hw().PortTrace();
      // The three fixed accesses are the save of 0xCF8, the write selecting the register and the
      // restore. A plain read or write therefore gives 4 entries and PciCfgOr8 gives 5. The
      // assertion also guards the indexing below.
      ASSERT_EQ(trace.size(), 3 + accessor.data_accesses);
      EXPECT_EQ(trace.front().port, 0xCF8);
      EXPECT_FALSE(trace.front().write) << "0xCF8 is saved first";
      EXPECT_EQ(trace.front().width, 4);
      EXPECT_EQ(trace[1].port, 0xCF8);
      EXPECT_TRUE(trace[1].write);
      EXPECT_EQ(trace[1].value, PciCfgPortAddress(0xF8041));
      EXPECT_EQ(trace.back().port, 0xCF8);
      EXPECT_TRUE(trace.back().write);
      EXPECT_EQ(trace.back().value, kInterruptedAddress);
      // The flag recorded with each access shows that interrupts were already off for the save and
      // still off for the restore.
      for (const PortAccess& access : trace) {
        EXPECT_FALSE(access.interrupts_enabled) << "port " << access.port << " accessed with interrupts on";
        EXPECT_EQ(access.image, kProbe);
      }
    }
  }
}

TEST_F(PciConfigAccessTest, DataPortAndWidthFollowTheOperationAndTheLowAddressBits) {
  // An address and accessor with the data port and width they should lead to.
  struct Case {
    const char* name;
    std::uint64_t address;
    std::function<void(SUPPORT_PROBE_PROTOCOL&, std::uint64_t)> call;
    std::uint16_t port;
    unsigned width;
  };
  auto read8 = [](SUPPORT_PROBE_PROTOCOL& p, std::uint64_t a) { p.PciCfgRead8(a); };
  auto read16 = [](SUPPORT_PROBE_PROTOCOL& p, std::uint64_t a) { p.PciCfgRead16(a); };
  auto read32 = [](SUPPORT_PROBE_PROTOCOL& p, std::uint64_t a) { p.PciCfgRead32(a); };
  auto write8 = [](SUPPORT_PROBE_PROTOCOL& p, std::uint64_t a) { p.PciCfgWrite8(a, 0); };
  const Case cases[] = {
      {"Read8", 0xF8040, read8, 0xCFC, 1},   {"Read8", 0xF8041, read8, 0xCFD, 1},
      {"Read8", 0xF8042, read8, 0xCFE, 1},   {"Read8", 0xF8043, read8, 0xCFF, 1},
      {"Read16", 0xF8040, read16, 0xCFC, 2}, {"Read16", 0xF8041, read16, 0xCFC, 2},
      {"Read16", 0xF8042, read16, 0xCFE, 2}, {"Read16", 0xF8043, read16, 0xCFE, 2},
      {"Read32", 0xF8043, read32, 0xCFC, 4}, {"Write8", 0xF8043, write8, 0xCFF, 1},
  };
  // Byte accesses add both low address bits to 0xCFC, 16-bit reads only bit 1, and 32-bit reads
  // neither. Register 0x43 thus goes to 0xCFF, 0xCFE and 0xCFC in turn, so an unaligned wide read
  // returns the aligned value around it.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.address & 3));
    RunHeldOff(true, [&] { c.call(probe(), c.address); });
    std::vector<PortAccess> data = DataAccesses();
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].port, c.port);
    EXPECT_EQ(data[0].width, c.width);
  }
}

TEST_F(PciConfigAccessTest, ValuesComeFromAndGoToTheAddressedFunction) {
  const PciFunction& lpc = *hw().FindPciFunction(0, 31, 0);
  // Register 2 holds the device identifier given to SetIds in SetUp.
  EXPECT_EQ(probe().PciCfgRead16(0xF8002), 0x9D50);
  EXPECT_EQ(probe().PciCfgRead8(0xF8043), lpc.Byte(0x43));
  EXPECT_EQ(probe().PciCfgRead16(0xF8042), lpc.Word(0x42));
  EXPECT_EQ(probe().PciCfgRead32(0xF8040), lpc.Dword(0x40));

  // The write accessors return the value written; the model is read back separately to see that it
  // arrived.
  EXPECT_EQ(probe().PciCfgWrite8(0xF8087, 0x00), 0x00);
  EXPECT_EQ(lpc.Byte(0x87), 0x00);

  // The south bridge enables I/O and memory decode of device 31 function 4.
  EXPECT_EQ(probe().PciCfgOr8(0xFC004, 0x01), 0x01);
  // The result is the merged byte: 0x01 left by the call before, OR 0x02, gives 0x03.
  EXPECT_EQ(probe().PciCfgOr8(0xFC004, 0x02), 0x03);
  EXPECT_EQ(hw().FindPciFunction(0, 31, 4)->Word(0x04), 0x0103) << "the other command byte is untouched";

  EXPECT_EQ(probe().PciCfgRead32(PciCfgAddress(0, 30, 0, 0)), 0xFFFFFFFFu) << "absent function";
}

TEST_F(PciConfigAccessTest, ReadModifyWriteHappensInsideOneHeldOffSection) {
  // The five accesses are save, select, read, write and restore. One select serves both the read
  // and the write, so nothing can change the byte between them.
  RunHeldOff(true, [&] { probe().PciCfgOr8(0xFC004, 0x02); });
  const std::vector<PortAccess>& trace = hw().PortTrace();
  ASSERT_EQ(trace.size(), 5u);
  EXPECT_EQ(trace[2].port, 0xCFC);
  EXPECT_FALSE(trace[2].write);
  EXPECT_EQ(trace[3].port, 0xCFC);
  EXPECT_TRUE(trace[3].write);
  // The low command byte starts as 0, so OR with 0x02 writes exactly 0x02.
  EXPECT_EQ(trace[3].value, 0x02u);
}

TEST_F(PciConfigAccessTest, RegistersAbove0xFFReachOnlyTheirLowByteDoubleword) {
  const PciFunction& lpc = *hw().FindPciFunction(0, 31, 0);
  // If the two doublewords were equal, the read below could not show which of them was reached.
  ASSERT_NE(lpc.Dword(0x140), lpc.Dword(0x40));
  RunHeldOff(true, [&] { EXPECT_EQ(probe().PciCfgRead32(PciCfgAddress(0, 31, 0, 0x140)), lpc.Dword(0x40)); });
  // Only the low register byte reaches the port: 0x140 becomes 0x40, and with the enable bit and
  // 0xF800 for device 31 the address is 0x8000F840.
  EXPECT_EQ(hw().PortTrace()[1].value, 0x8000F840u);
  EXPECT_EQ(probe().PciCfgRead8(PciCfgAddress(0, 31, 0, 0x1FF)), lpc.Byte(0xFF));
}

}  // namespace
}  // namespace dxesim::testing

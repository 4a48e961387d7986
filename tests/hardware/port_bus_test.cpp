// The port bus: unclaimed ports, attached devices, the trace, the seam.
#include <gtest/gtest.h>

#include <memory>

#include "dxesim/hardware.h"
#include "platform_fixture.h"

namespace dxesim {
namespace {

// Exercises the simulated port bus, the seam functions that lead to it, the interrupt flag and the
// CPUID table. Accesses go either straight to the hardware model or through the DxeSimSeam
// functions, and both end in the same model state and port trace. The trace grows by one entry per
// accepted access, so the tests index it by the order of their own calls, and an added access
// shifts the later indexes.
class PortBusTest : public testing::PlatformTest {
 protected:
  HardwareModel& hw() { return platform().hardware(); }
};

TEST_F(PortBusTest, UnclaimedPortsReadAllOnesOfTheirWidthAndDropWrites) {
  struct Case {
    unsigned width;
    std::uint32_t expected;
  };
  for (Case c : {Case{1, 0xFF}, Case{2, 0xFFFF}, Case{4, 0xFFFFFFFF}}) {
    // Writing 0 first makes the following all-ones read show that nothing was stored.
    hw().IoWrite(0x1234, c.width, 0);
    EXPECT_EQ(hw().IoRead(0x1234, c.width), c.expected) << "width " << c.width;
  }
  // Three widths with one write and one read each give six entries, so index 1 is the first read.
  ASSERT_EQ(hw().PortTrace().size(), 6u);
  const PortAccess& read = hw().PortTrace()[1];
  EXPECT_EQ(read.port, 0x1234);
  EXPECT_EQ(read.width, 1);
  EXPECT_FALSE(read.write);
  EXPECT_EQ(read.value, 0xFFu);
  EXPECT_EQ(read.image, "host");
  EXPECT_TRUE(hw().PortTrace()[0].write);
}

TEST_F(PortBusTest, AttachedDeviceSeesItsPortsAndTheTraceKeepsOrderAndInterruptState) {
  auto latch = std::make_shared<LatchPortDevice>(0x5A);
  hw().AttachPorts(0x70, 2, latch);
  EXPECT_EQ(hw().IoRead(0x71, 1), 0x5Au);
  hw().SetInterruptsEnabled(false);
  hw().IoWrite(0x70, 2, 0x12345);  // masked to the access width
  hw().SetInterruptsEnabled(true);
  EXPECT_EQ(latch->Value(0x70), 0x2345u);
  EXPECT_EQ(hw().IoRead(0x70, 1), 0x45u);
  EXPECT_EQ(hw().IoRead(0x72, 1), 0xFFu) << "one past the range is unclaimed";

  const auto& trace = hw().PortTrace();
  // The four entries are the read of 0x71, the write to 0x70, the read of 0x70 and the read of
  // 0x72, which is traced although no device claims it.
  ASSERT_EQ(trace.size(), 4u);
  EXPECT_EQ(trace[1].port, 0x70);
  EXPECT_TRUE(trace[1].write);
  EXPECT_EQ(trace[1].value, 0x2345u);
  EXPECT_FALSE(trace[1].interrupts_enabled);
  EXPECT_TRUE(trace[2].interrupts_enabled);

  hw().ClearTraces();
  EXPECT_TRUE(hw().PortTrace().empty());
  // A range is detached by its first port.
  hw().DetachPorts(0x70);
  EXPECT_EQ(hw().IoRead(0x70, 1), 0xFFu);
}

TEST_F(PortBusTest, OverlappingRangesAreRefused) {
  // Takes ports 0x60 to 0x64. The requests below touch its last port, its first port, the PCI
  // ports and the end of the 16-bit port space; 0x65 is the first free neighbour.
  hw().AttachPorts(0x60, 5, std::make_shared<LatchPortDevice>());
  EXPECT_THROW(hw().AttachPorts(0x64, 1, std::make_shared<LatchPortDevice>()), std::invalid_argument);
  EXPECT_THROW(hw().AttachPorts(0x5F, 2, std::make_shared<LatchPortDevice>()), std::invalid_argument);
  EXPECT_THROW(hw().AttachPorts(0xCFE, 1, std::make_shared<LatchPortDevice>()), std::invalid_argument)
      << "the PCI configuration ports are taken";
  EXPECT_THROW(hw().AttachPorts(0xFFFF, 2, std::make_shared<LatchPortDevice>()), std::invalid_argument);
  EXPECT_NO_THROW(hw().AttachPorts(0x65, 1, std::make_shared<LatchPortDevice>()));
}

TEST_F(PortBusTest, AccessOfAnImpossibleWidthIsAFault) {
  EXPECT_EQ(hw().IoRead(0x80, 3), 0xFFFFFFFFu);
  ExpectOneFault("IoRead");
  hw().IoWrite(0x80, 8, 1);
  ExpectOneFault("IoWrite");
  // Accesses refused for their width leave no trace entry.
  EXPECT_TRUE(hw().PortTrace().empty());
}

TEST_F(PortBusTest, SeamFunctionsReachTheModel) {
  auto latch = std::make_shared<LatchPortDevice>();
  hw().AttachPorts(0x80, 1, latch);
  DxeSimSeamIoWrite(0x80, 1, 0x42);
  EXPECT_EQ(DxeSimSeamIoRead(0x80, 1), 0x42u);
  ASSERT_EQ(hw().PortTrace().size(), 2u);
  EXPECT_EQ(hw().PortTrace()[0].image, "host");

  // 0x200 is the interrupt flag, bit 9, and 0x2 is bit 1, which x86 always reports as set. After
  // Cli only 0x2 remains.
  EXPECT_EQ(DxeSimSeamReadFlags(), 0x202u);
  DxeSimSeamCli();
  EXPECT_FALSE(hw().InterruptsEnabled());
  EXPECT_EQ(DxeSimSeamReadFlags(), 0x2u);
  DxeSimSeamSti();
  EXPECT_TRUE(hw().InterruptsEnabled());
}

TEST_F(PortBusTest, CpuidAnswersSetLeavesAndZerosForTheRest) {
  // With uses_subleaf false, the one entry answers whatever ECX holds, as the query with 7 below
  // shows.
  hw().SetCpuid(0x1, 0, {0x806EA, 0x100800, 0x7FFAFBBF, 0xBFEBFBFF}, /*uses_subleaf=*/false);
  hw().SetCpuid(0x4, 0, {0x1C004121, 1, 2, 3});
  hw().SetCpuid(0x4, 1, {0x1C004122, 4, 5, 6});

  EXPECT_EQ(hw().Cpuid(0x1, 7).Eax, 0x806EAu) << "a leaf without sub-leaves ignores ECX";
  EXPECT_EQ(hw().Cpuid(0x4, 1).Eax, 0x1C004122u);
  EXPECT_EQ(hw().Cpuid(0x4, 2).Eax, 0u) << "unset sub-leaf";
  hw::CpuidResult none = hw().Cpuid(0x80000008, 0);
  // The OR of the four registers is zero only if each of them is zero.
  EXPECT_EQ(none.Eax | none.Ebx | none.Ecx | none.Edx, 0u);

  hw::CpuidResult through_seam{};
  DxeSimSeamCpuid(0x4, 0, &through_seam);
  EXPECT_EQ(through_seam.Edx, 3u);
  DxeSimSeamCpuid(0x4, 0, nullptr);
  ExpectOneFault("Cpuid");
  // A buffer that was valid and then freed must be refused just like null, so the result pointer
  // is checked against live allocations and not only for null.
  void* freed = nullptr;
  ASSERT_EQ(bs()->AllocatePool(EfiBootServicesData, sizeof(hw::CpuidResult), &freed), EFI_SUCCESS);
  ASSERT_EQ(bs()->FreePool(freed), EFI_SUCCESS);
  DxeSimSeamCpuid(0x4, 0, static_cast<hw::CpuidResult*>(freed));
  ExpectOneFault("Cpuid");
}

}  // namespace
}  // namespace dxesim

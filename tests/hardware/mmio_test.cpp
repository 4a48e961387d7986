// MMIO: attached devices, simulated RAM, nothing; the I/O APIC and the
// register file.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "dxesim/hardware.h"
#include "dxesim/memory.h"
#include "platform_fixture.h"

namespace dxesim {
namespace {

constexpr std::uint64_t kIoApicBase = 0xFEC00000;
// The region covers 0xFD000000 to 0xFDFFFFFF, and a device attached there sees offsets from its
// start: 0xFDCF0200 arrives as 0xCF0200.
constexpr std::uint64_t kSidebandBase = 0xFD000000;
constexpr std::uint64_t kSidebandSize = 0x01000000;
// Mapped by the platform and never handed out: safe for direct accesses.
constexpr std::uint64_t kLegacyRegion = 0xE0000;

class MmioTest : public testing::PlatformTest {
 protected:
  HardwareModel& hw() { return platform().hardware(); }

  // The I/O APIC is reached indirectly: the index goes to IOREGSEL first, then IOWIN gives the
  // selected register. The index stays selected afterwards.
  std::uint32_t IoApicRegister(std::uint8_t index) {
    hw().MmioWrite(kIoApicBase + IoApicDevice::kIoRegSel, 1, index);
    return std::uint32_t(hw().MmioRead(kIoApicBase + IoApicDevice::kIoWin, 4));
  }
  void SetIoApicRegister(std::uint8_t index, std::uint32_t value) {
    hw().MmioWrite(kIoApicBase + IoApicDevice::kIoRegSel, 1, index);
    hw().MmioWrite(kIoApicBase + IoApicDevice::kIoWin, 4, value);
  }
};

TEST_F(MmioTest, RamIsReadAndWrittenInPlace) {
  hw().MmioWrite(kLegacyRegion, 4, 0xDEADBEEF);
  std::uint32_t in_memory = 0;
  std::memcpy(&in_memory, reinterpret_cast<const void*>(kLegacyRegion), 4);
  EXPECT_EQ(in_memory, 0xDEADBEEFu);
  // The bytes in memory are EF BE AD DE, low byte first, so two bytes from offset 1 are BE AD,
  // read as 0xADBE.
  EXPECT_EQ(hw().MmioRead(kLegacyRegion + 1, 2), 0xADBEu);
  // The memcpy goes around the hardware model, so only the write and the read are in the trace.
  ASSERT_EQ(hw().MmioTrace().size(), 2u);
  EXPECT_EQ(hw().MmioTrace()[0].target, MmioTarget::kRam);
  EXPECT_TRUE(hw().MmioTrace()[0].write);
  EXPECT_EQ(hw().MmioTrace()[1].value, 0xADBEu);
}

TEST_F(MmioTest, AllocatedMemoryIsReachableAndFreedMemoryIsNot) {
  void* buffer = platform().memory().AllocatePoolFor(EfiBootServicesData, 16, "host");
  ASSERT_NE(buffer, nullptr);
  auto address = reinterpret_cast<std::uint64_t>(buffer);
  hw().MmioWrite(address, 8, 0x0123456789ABCDEF);
  EXPECT_EQ(hw().MmioRead(address + 4, 4), 0x01234567u);
  ASSERT_EQ(platform().memory().FreePoolFrom(buffer, "host"), EFI_SUCCESS);
#if defined(__SANITIZE_ADDRESS__) || (defined(__has_feature) && __has_feature(address_sanitizer))
  // Reading freed pool gives all ones like an absent device, but here the read itself is also a
  // fault.
  EXPECT_EQ(hw().MmioRead(address, 4), 0xFFFFFFFFu);
  ExpectOneFault("MmioRead");
  hw().MmioWrite(address, 4, 0);
  ExpectOneFault("MmioWrite");
#endif
}

TEST_F(MmioTest, NothingReadsAllOnesAndAWriteThereIsAFault) {
  EXPECT_EQ(hw().MmioRead(0xFED00000, 4), 0xFFFFFFFFu);
  EXPECT_EQ(hw().MmioRead(0xFED00000, 8), ~std::uint64_t(0));
  EXPECT_TRUE(platform().faults().empty()) << "probing an absent device is legal";
  hw().MmioWrite(0xFED00000, 4, 1);
  ExpectOneFault("MmioWrite");
  ASSERT_EQ(hw().MmioTrace().size(), 3u);
  EXPECT_EQ(hw().MmioTrace()[2].target, MmioTarget::kNothing);
  EXPECT_EQ(hw().MmioRead(0x10, 1), 0xFFu) << "the unmapped first page is nothing";

  // Three bytes is not a valid access width, so even mapped RAM gives a fault.
  hw().MmioRead(kLegacyRegion, 3);
  ExpectOneFault("MmioRead");
}

TEST_F(MmioTest, DevicesTakeOffsetsWithinTheirRegionAndMayStayOutOfTheTrace) {
  auto registers = std::make_shared<RegisterFileDevice>();
  hw().AttachMmio(kSidebandBase, kSidebandSize, registers);
  registers->Set(0xCF0200, 0x90000000);
  EXPECT_EQ(hw().MmioRead(0xFDCF0200, 4), 0x90000000u);
  EXPECT_EQ(hw().MmioRead(0xFDCF0203, 1), 0x90u);
  EXPECT_EQ(hw().MmioRead(0xFD000000, 4), 0xFFFFFFFFu) << "a register the board did not set";
  // Only byte 1 of the register is replaced: 0x90000000 becomes 0x90001200.
  hw().MmioWrite(0xFDCF0201, 1, 0x12);
  EXPECT_EQ(registers->Get(0xCF0200), 0x90001200u);
  // Three reads and one write; Set and Get on the device itself are not traced.
  EXPECT_EQ(hw().MmioTrace().size(), 4u);
  EXPECT_EQ(hw().MmioTrace()[0].target, MmioTarget::kDevice);

  auto frame = std::make_shared<RegisterFileDevice>(0);
  hw().AttachMmio(0xC0000000, 0x1000000, frame, /*traced=*/false);
  // An 8-byte write covers two 32-bit registers, the low half at offset 8 and the high half,
  // 0x11223344, at 0xC.
  hw().MmioWrite(0xC0000008, 8, 0x1122334455667788);
  EXPECT_EQ(frame->Get(0xC), 0x11223344u);
  EXPECT_EQ(hw().MmioTrace().size(), 4u);

  EXPECT_THROW(hw().AttachMmio(kSidebandBase + 0x1000, 0x10, std::make_shared<RegisterFileDevice>()),
               std::invalid_argument);
  // The range runs from 0xEFFFFFF0 to 0xF000000F, so its second 16 bytes reach past 0xF0000000.
  EXPECT_THROW(hw().AttachMmio(0xEFFFFFF0, 0x20, std::make_shared<RegisterFileDevice>()), std::invalid_argument)
      << "overlaps the configuration window";
  // A region is detached by its base address, after which the same base can be attached again.
  hw().DetachMmio(0xC0000000);
  EXPECT_NO_THROW(hw().AttachMmio(0xC0000000, 0x10, std::make_shared<RegisterFileDevice>()));
}

TEST_F(MmioTest, TheTraceKeepsTheCallersNameAndTracingOffRecordsNothing) {
  {
    // The string must be long enough to live on the heap and must die at the end of this block; a
    // record that merely pointed at it would be left dangling.
    const std::string image = std::string("an image whose name is too long to sit inside the string");
    hw().MmioWrite(kLegacyRegion, 4, 0x11223344, image);
  }
  hw().MmioRead(kLegacyRegion, 4, "host");
  ASSERT_EQ(hw().MmioTrace().size(), 2u);
  EXPECT_EQ(hw().MmioTrace()[0].image, "an image whose name is too long to sit inside the string")
      << "the record outlives the caller's string";
  EXPECT_EQ(hw().MmioTrace()[1].image, "host");

  hw().SetTracing(false);
  hw().MmioWrite(kLegacyRegion, 4, 0x55667788);
  EXPECT_EQ(hw().MmioRead(kLegacyRegion, 4), 0x55667788u) << "the accesses still act";
  hw().MmioWrite(0xFED00000, 4, 1);
  // Faults are recorded even while tracing is off; only the trace stays at two entries.
  ExpectOneFault("MmioWrite");
  EXPECT_EQ(hw().MmioTrace().size(), 2u);
  hw().SetTracing(true);
  hw().MmioRead(kLegacyRegion, 4);
  EXPECT_EQ(hw().MmioTrace().size(), 3u);
}

TEST_F(MmioTest, IoApicRegistersReadAsTheBoardDescribesThem) {
  auto ioapic = std::make_shared<IoApicDevice>(2, 24, 0x20);
  hw().AttachMmio(kIoApicBase, IoApicDevice::kWindowSize, ioapic);
  EXPECT_EQ(IoApicRegister(0x00), 0x02000000u) << "ID in bits 27-24";
  // The highest entry sits in bits 23-16: 24 entries give 23, or 0x17.
  EXPECT_EQ(IoApicRegister(0x01), 0x00170020u) << "23 = highest entry, version 0x20";
  EXPECT_EQ(IoApicRegister(0x02), 0x02000000u);
  // Entry n takes two registers, the low half at 0x10 + 2n and the high half at 0x11 + 2n, so
  // entry 23 ends at 0x3F.
  for (unsigned n = 0; n < 24; ++n) {
    EXPECT_EQ(IoApicRegister(std::uint8_t(0x10 + 2 * n)), IoApicDevice::kRedirectionMasked) << "entry " << n;
    EXPECT_EQ(IoApicRegister(std::uint8_t(0x11 + 2 * n)), 0u);
  }
  EXPECT_EQ(IoApicRegister(0x10 + 2 * 24), 0u) << "past the last entry";
  // The last index selected was 0x10 + 48, which is 0x40.
  EXPECT_EQ(hw().MmioRead(kIoApicBase, 1), 0x40u) << "IOREGSEL reads back";
}

TEST_F(MmioTest, IoApicWritesKeepReadOnlyBits) {
  auto ioapic = std::make_shared<IoApicDevice>(1, 120);
  hw().AttachMmio(kIoApicBase, IoApicDevice::kWindowSize, ioapic);
  SetIoApicRegister(0x12, 0xFFFFFFFF);
  SetIoApicRegister(0x13, 0xFFFFFFFF);
  // In the low half 0xFFFFFFFF is cut to 0x0001AFFF, with bits 12 and 14 clear. The high half
  // keeps only its top eight bits.
  EXPECT_EQ(ioapic->RedirectionEntry(1), 0xFF0000000001AFFFull) << "delivery status and remote IRR stay clear";
  SetIoApicRegister(0x01, 0);
  // 120 inputs give a highest entry of 119, or 0x77.
  EXPECT_EQ(IoApicRegister(0x01), 0x00770020u) << "version is read-only; 120 inputs";
  SetIoApicRegister(0x00, 0x0A000000);
  EXPECT_EQ(ioapic->id(), 0x0A);
  EXPECT_EQ(IoApicRegister(0x02), 0x0A000000u);
  // The ID field has four bits, so 16 does not fit. The second throw sets the limit on inputs: 120
  // was accepted above, 121 is not.
  EXPECT_THROW(IoApicDevice(16), std::invalid_argument);
  EXPECT_THROW(IoApicDevice(0, 121), std::invalid_argument);
}

}  // namespace
}  // namespace dxesim

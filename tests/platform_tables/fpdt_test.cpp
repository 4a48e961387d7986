// The FPDT, its performance block, the two variables with the block's
// address, and the processor timer period (also when the CPU architectural
// protocol arrives after the driver start).
#include <gtest/gtest.h>

#include "acpi/fpdt.h"
#include "dxesim/events.h"
#include "dxesim/standins/cpu_arch.h"
#include "dxesim/variables.h"
#include "tables_fixture.h"

namespace platform_tables_testing {
namespace {

// Checks the FPDT and the memory block behind it by following the addresses the driver publishes.
// The stored table points into the block, two variables carry the block's start address, and the
// block holds the timer period read from the CPU architectural protocol. The tests vary what
// exists before the driver starts (a stored variable, a lock, a processor protocol) and what
// arrives afterwards. The helpers look at the current platform on each call, so they can be used
// again after FreshPlatform.
constexpr EFI_GUID kAcpiVariableGuid = MakeGuid("01368881-C4AD-4B1D-B631-D57A8EC8DB6B");
// The CPU architectural protocol gives its timer period in femtoseconds; 416667 fs per tick is
// about 2.4 GHz.
constexpr std::uint64_t kPeriodFs = 416667;

class FpdtTest : public PlatformTablesTest {
 protected:
  // The block the FPDT's pointer records lead to.
  std::uint8_t* Block() {
    EFI_ACPI_DESCRIPTION_HEADER* fpdt = Stored("FPDT");
    if (fpdt == nullptr) return nullptr;
    // The first pointer record leads to the S3PT, which lies 0x18 bytes into the block, so
    // subtracting that gives the block's start.
    return reinterpret_cast<std::uint8_t*>(std::uintptr_t(Read<std::uint64_t>(fpdt, 44) - 0x18));
  }
  std::optional<dxesim::Variable> Variable(const char16_t* name) {
    return platform().variables().Get(name, kAcpiVariableGuid);
  }
  // Counts only the driver's own writes, so values a test stores in advance do not disturb the
  // result.
  std::size_t WritesOf(std::u16string_view name) {
    std::size_t n = 0;
    for (const auto& w : platform().variables().Writes())
      if (w.name == name && w.by == "acpi_manager") ++n;
    return n;
  }
  std::size_t OpenEventsOfAcpiManager() {
    std::size_t n = 0;
    for (const auto& e : platform().events().OpenEvents())
      if (e.owner == "acpi_manager") ++n;
    return n;
  }
};

TEST_F(FpdtTest, TableAndBlockLayout) {
  InstallDefaultBoard();
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  EFI_ACPI_DESCRIPTION_HEADER* fpdt = Stored("FPDT");
  ASSERT_NE(fpdt, nullptr);
  // 36 bytes of header and two pointer records of 16 bytes each: 36 + 32 = 68. The records start
  // at 36 and 52, with their addresses 8 bytes further on, at 44 and 60.
  EXPECT_EQ(std::uint32_t(fpdt->Length), 68u);
  EXPECT_EQ(int(fpdt->Revision), 1);
  EXPECT_TRUE(ChecksumValid(fpdt));
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(fpdt);
  // S3 performance table pointer record first, then the basic boot one.
  EXPECT_EQ(Bytes(bytes + 36, bytes + 44), (Bytes{1, 0, 16, 1, 0, 0, 0, 0}));
  EXPECT_EQ(Bytes(bytes + 52, bytes + 60), (Bytes{0, 0, 16, 1, 0, 0, 0, 0}));

  std::uint8_t* block = Block();
  const auto blockAddress = std::uint64_t(reinterpret_cast<std::uintptr_t>(block));
  EXPECT_EQ(Read<std::uint64_t>(fpdt, 60), blockAddress + 0x38);
  // 0x18 bytes of head, 32 of S3PT and 56 of FBPT make 112.
  auto allocation = AllocationHolding(blockAddress, 112);
  ASSERT_TRUE(allocation);
  EXPECT_EQ(allocation->type, EfiRuntimeServicesData);
  // The variables keep the address in four bytes, so a block above 4 GiB could not be described by
  // them.
  EXPECT_LT(blockAddress, 0x100000000u);
  EXPECT_EQ(Read<std::uint64_t>(block, 0x00), blockAddress + 0x18);
  EXPECT_EQ(Read<std::uint64_t>(block, 0x08), blockAddress + 0x38);
  EXPECT_EQ(Read<std::uint64_t>(block, 0x10), 0u);  // no CPU architectural protocol yet

  // S3PT: header, one basic S3 resume record with zero measurements.
  Bytes s3pt(block + 0x18, block + 0x38);
  // The table length of 32 counts the 8-byte header and the 24-byte record. Only the nonzero start
  // is spelled out, and resize fills the measurements with zeros.
  Bytes expectedS3pt = {'S', '3', 'P', 'T', 32, 0, 0, 0, 0, 0, 24, 1};
  expectedS3pt.resize(32, 0);
  EXPECT_EQ(s3pt, expectedS3pt);
  // FBPT: header, one basic boot record with zero measurements.
  Bytes fbpt(block + 0x38, block + 0x70);
  // Same form as above: 8 + 48 = 56, with record type 2 and revision 2.
  Bytes expectedFbpt = {'F', 'B', 'P', 'T', 56, 0, 0, 0, 2, 0, 48, 2};
  expectedFbpt.resize(56, 0);
  EXPECT_EQ(fbpt, expectedFbpt);
}

TEST_F(FpdtTest, VariablesCarryTheBlockAddress) {
  InstallDefaultBoard();
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  const auto address = std::uint32_t(reinterpret_cast<std::uintptr_t>(Block()));
  auto volatileVar = Variable(u"FPDT_Volatile");
  auto nonVolatile = Variable(u"FPDT_Variable_NV");
  ASSERT_TRUE(volatileVar && nonVolatile);
  // The volatile copy can also be read at runtime, while the one kept across boots is open to boot
  // services only.
  EXPECT_EQ(volatileVar->attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
  EXPECT_EQ(nonVolatile->attributes, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);
  EXPECT_EQ(volatileVar->data.size(), 4u);
  EXPECT_EQ(nonVolatile->data.size(), 4u);
  EXPECT_EQ(Read<std::uint32_t>(volatileVar->data.data(), 0), address);
  EXPECT_EQ(Read<std::uint32_t>(nonVolatile->data.data(), 0), address);
}

TEST_F(FpdtTest, NonVolatileVariableIsRewrittenOnlyWhenItDiffers) {
  // The block lands at the same address on every boot of the same board.
  InstallDefaultBoard();
  // This first start only finds out the address, which the cases below need as their stored value.
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  const auto address = std::uint32_t(reinterpret_cast<std::uintptr_t>(Block()));

  const struct {
    const char* what;
    Bytes stored;
    bool rewritten;
  } cases[] = {
      {"same address", Bytes{std::uint8_t(address), std::uint8_t(address >> 8), std::uint8_t(address >> 16),
                             std::uint8_t(address >> 24)},
       false},
      {"other address", Bytes{0x00, 0x10, 0x00, 0x00}, true},
      {"eight bytes that do not fit the 4-byte read", Bytes(8, 0x11), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FreshPlatform();
    // Stored before the driver starts, as if left by an earlier boot.
    platform().variables().Set(
        {u"FPDT_Variable_NV", kAcpiVariableGuid, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, c.stored});
    InstallDefaultBoard();
    ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
    // Guards the premise of the cases: if the block had moved, "same address" would no longer be
    // the same.
    ASSERT_EQ(std::uint32_t(reinterpret_cast<std::uintptr_t>(Block())), address);
    // A matching value must cause no write at all, which spares the flash behind non-volatile
    // variables. The volatile one is written on each start.
    EXPECT_EQ(WritesOf(u"FPDT_Variable_NV"), c.rewritten ? 1u : 0u);
    EXPECT_EQ(WritesOf(u"FPDT_Volatile"), 1u);
    auto nonVolatile = Variable(u"FPDT_Variable_NV");
    ASSERT_TRUE(nonVolatile);
    EXPECT_EQ(nonVolatile->data.size(), 4u);
    EXPECT_EQ(Read<std::uint32_t>(nonVolatile->data.data(), 0), address);
  }
}

TEST_F(FpdtTest, TimerPeriodFromACpuArchProtocolPresentAtStart) {
  InstallDefaultBoard();
  dxesim::standins::InstallCpuArch(platform(), kPeriodFs);
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  EXPECT_EQ(Read<std::uint64_t>(Block(), 0x10), kPeriodFs);
}

TEST_F(FpdtTest, TimerPeriodArrivesWithALaterCpuArchProtocol) {
  InstallDefaultBoard();
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  ASSERT_EQ(Read<std::uint64_t>(Block(), 0x10), 0u);
  const std::size_t openBefore = OpenEventsOfAcpiManager();

  auto& cpu = dxesim::standins::InstallCpuArch(platform(), kPeriodFs);
  // Installing the protocol is enough: the driver's notification has already run when the call
  // returns.
  EXPECT_EQ(Read<std::uint64_t>(Block(), 0x10), kPeriodFs);
  EXPECT_EQ(cpu.timer_reads(), 1u);
  // The notification closed its event after the first success.
  EXPECT_EQ(OpenEventsOfAcpiManager(), openBefore - 1);
  // A different period is used so that a second update would be visible in the block, not only in
  // the read count.
  auto& second = dxesim::standins::InstallCpuArch(platform(), 2 * kPeriodFs);
  EXPECT_EQ(second.timer_reads(), 0u);
  EXPECT_EQ(Read<std::uint64_t>(Block(), 0x10), kPeriodFs);
}

TEST_F(FpdtTest, FailingTimerLeavesThePeriodZero) {
  InstallDefaultBoard();
  auto& cpu = dxesim::standins::InstallCpuArch(platform(), kPeriodFs);
  cpu.FailTimerWith(EFI_DEVICE_ERROR);
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  // The driver did try the timer once, so the zero below comes from the failed call and not from a
  // missing protocol.
  EXPECT_EQ(cpu.timer_reads(), 1u);
  EXPECT_EQ(Read<std::uint64_t>(Block(), 0x10), 0u);
  EXPECT_NE(Stored("FPDT"), nullptr);
}

// The FPDT describes valid tables for this boot even when the address
// cannot be kept for the next one: it stays in the store.
TEST_F(FpdtTest, UnwritableNonVolatileVariableKeepsTheFpdt) {
  // Both calls come before the start, so the driver's write of this variable is bound to fail.
  platform().variables().Lock(u"FPDT_Variable_NV", kAcpiVariableGuid);
  platform().variables().EndOfDxe();
  InstallDefaultBoard();
  ASSERT_EQ(StartAcpiManager(), EFI_SUCCESS);
  EFI_ACPI_DESCRIPTION_HEADER* fpdt = Stored("FPDT");
  ASSERT_NE(fpdt, nullptr);
  EXPECT_TRUE(ChecksumValid(fpdt));
  // The failed write leaves no variable behind, yet the volatile copy still exists.
  EXPECT_FALSE(Variable(u"FPDT_Variable_NV"));
  ASSERT_TRUE(Variable(u"FPDT_Volatile"));
}

}  // namespace
}  // namespace platform_tables_testing

// "NBPlatformData": host-bridge register bits, the graphics device and its
// condition, the PCH series, the host-bridge category and the processor
// signature.
#include "northbridge_fixture.h"
#include "uefi/global_variable.h"

namespace northbridge_testing {
namespace {

TEST_F(NorthbridgeTest, PlatformDataIsAVolatileSeventeenByteRecord) {
  // Only bit 23 is set, so one flag's bit is set and the other's clear. Both flags are inverted: a
  // clear bit gives 1, a set bit gives 0.
  HostBridge().SetDword(0xE4, 1u << 23);
  StartNorthbridge();
  auto variable = Variable(u"NBPlatformData", support::SETUP_VARIABLE_GUID);
  ASSERT_TRUE(variable.has_value());
  // Comparing for equality also rules out the non-volatile and runtime attributes.
  EXPECT_EQ(variable->attributes, UINT32(EFI_VARIABLE_BOOTSERVICE_ACCESS));
  const Bytes& data = variable->data;
  // The offsets used below run up to 0x10, the last byte of a 17-byte record, so a shorter one
  // must stop the test here.
  ASSERT_EQ(data.size(), 17u);
  EXPECT_EQ(data[kFeatureA], 1) << "bit 11 clear";
  EXPECT_EQ(data[kFeatureB], 0) << "bit 23 set";
  EXPECT_EQ(data[kPchNotLp], 0) << "an LP-series PCH";
  // The signature is split without shifting the model down: the low half 0x06E9 with its last
  // digit cleared is 0x06E0, the high half is 0x0008, and the last digit, 9, is the stepping.
  EXPECT_EQ(Le16(data, kModel), 0x06E0) << "CPUID 0x000806E9";
  EXPECT_EQ(Le16(data, kFamily), 0x0008);
  EXPECT_EQ(data[kStepping], 0x09);
  EXPECT_EQ(data[kMemoryInfoByte], 0) << "no memory-information HOB";
}

// Both ids are device ids; the test pairs them with vendor 0x8086.
struct CategoryCase {
  std::uint16_t host_bridge;
  std::uint16_t lpc;
  std::uint8_t category;
};

class HostBridgeCategoryTest : public NorthbridgeTest, public ::testing::WithParamInterface<CategoryCase> {};

TEST_P(HostBridgeCategoryTest, ComesFromTheHostBridgeAndThePch) {
  // The fixture has already created both functions with an LP-series PCH. Their ids are replaced
  // before the start, because the driver reads them while it starts.
  HostBridge().SetIds(0x8086, GetParam().host_bridge);
  Lpc().SetIds(0x8086, GetParam().lpc);
  StartNorthbridge();
  EXPECT_EQ(PlatformData()[kCategory], GetParam().category);
  EXPECT_EQ(PlatformData()[kPchNotLp], 1) << "an H-series or unknown PCH";
}

// The category depends on the pair. 0x5914 gives 1 with either PCH, while 0x3EC2 gives 4 with
// 0xA2D2 but 2 with 0xA2C8. The unlisted host bridge 0x1234 gives 2 even with 0xA2D2.
INSTANTIATE_TEST_SUITE_P(Ids, HostBridgeCategoryTest,
                         ::testing::Values(CategoryCase{0x5914, 0xA2D2, 1}, CategoryCase{0x5914, 0xA2C8, 1},
                                           CategoryCase{0x3EC2, 0xA2D2, 4}, CategoryCase{0x3EC2, 0xA2C8, 2},
                                           CategoryCase{0x1234, 0xA2D2, 2}));

// For both optionals nullopt means that the variable does not exist. An empty ByteSettings is
// different: it stores a "Setup" in which each byte is zero.
struct ConditionCase {
  const char* name;
  bool graphics;
  std::optional<std::uint8_t> secure_boot;
  std::optional<ByteSettings> setup;
  std::uint8_t condition;
};

class GraphicsConditionTest : public NorthbridgeTest, public ::testing::WithParamInterface<ConditionCase> {};

TEST_P(GraphicsConditionTest, NeedsTheGraphicsDeviceAndSecureBootOrTheSetupCondition) {
  const ConditionCase& c = GetParam();
  // The fixture adds no function at device 2, so without this line the graphics device is absent.
  if (c.graphics) platform().hardware().AddPciFunction(0, 2, 0).SetIds(0x8086, 0x5917);
  if (c.secure_boot) Store(u"SecureBoot", EFI_GLOBAL_VARIABLE, EFI_VARIABLE_BOOTSERVICE_ACCESS, {*c.secure_boot});
  if (c.setup) StoreSetup(*c.setup);
  StartNorthbridge();
  EXPECT_EQ(PlatformData()[kGraphicsPresent], c.graphics ? 1 : 0);
  EXPECT_EQ(PlatformData()[kGraphicsCondition], c.condition);
}

// The "Setup" condition holds when byte 4203 is 0 or byte 4211 is 1. These settings miss both,
// which leaves secure boot to decide.
const ByteSettings kConditionFalse = {{4203, 1}, {4211, 0}};

// The first case has secure boot on and a zero byte 4203, so either would give 1 if the missing
// graphics device did not already force 0. The last case has graphics but neither variable, and an
// absent "Setup" does not count as zero bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, GraphicsConditionTest,
    ::testing::Values(ConditionCase{"NoGraphicsReadsNeitherVariable", false, 1, ByteSettings{}, 0},
                      ConditionCase{"SecureBootOn", true, 1, kConditionFalse, 1},
                      ConditionCase{"SecureBootOffSetupByte4203Zero", true, 0, ByteSettings{{4203, 0}}, 1},
                      ConditionCase{"NoSecureBootSetupByte4211One", true, std::nullopt,
                                    ByteSettings{{4203, 1}, {4211, 1}}, 1},
                      ConditionCase{"NeitherCondition", true, 0, kConditionFalse, 0},
                      ConditionCase{"SetupUnreadable", true, std::nullopt, std::nullopt, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// "SecureBoot" is absent, so only the "Setup" condition could give 1. With 4203 bytes the last
// index is 4202, which leaves both condition bytes outside.
TEST_F(NorthbridgeTest, ASetupTooShortToHoldTheConditionBytesDoesNotMeetIt) {
  platform().hardware().AddPciFunction(0, 2, 0).SetIds(0x8086, 0x5917);
  StoreSetup({}, 4203);  // byte 4203 would read 0 if read past the end
  StartNorthbridge();
  EXPECT_EQ(PlatformData()[kGraphicsCondition], 0);
}

}  // namespace
}  // namespace northbridge_testing

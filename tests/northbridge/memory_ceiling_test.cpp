// "MemCeil." follows the memory-ceiling option of "Setup": deleted for 0,
// written once for any other option, never changed while it is readable.
#include "northbridge_fixture.h"

namespace northbridge_testing {
namespace {

struct CeilingCase {
  const char* name;
  std::optional<std::uint8_t> option;  // "Setup" byte 2155; nullopt: no "Setup"
  // These are raw variable bytes, lowest byte first, so {0, 0, 0, 0x80} reads as 0x80000000. A
  // byte vector also allows sizes other than four, which one case below needs.
  std::optional<Bytes> stored;         // "MemCeil." before the boot
  std::optional<std::uint32_t> expected;  // "MemCeil." after it; nullopt: none
};

// GoogleTest prints a parameter through this operator, so a failure shows the case name instead of
// a dump of the struct.
std::ostream& operator<<(std::ostream& out, const CeilingCase& c) { return out << c.name; }

class MemoryCeilingTest : public NorthbridgeTest, public ::testing::WithParamInterface<CeilingCase> {};

TEST_P(MemoryCeilingTest, KeepsMemCeilInStepWithTheOption) {
  const CeilingCase& c = GetParam();
  if (c.option) StoreSetup({{kSetupMemoryCeilingOption, *c.option}});
  if (c.stored) Store(u"MemCeil.", kMemoryCeilingGuid, kNvBs, *c.stored);
  StartNorthbridge();
  std::optional<dxesim::Variable> ceiling = Variable(u"MemCeil.", kMemoryCeilingGuid);
  // Cases that expect no variable end here, since everything below dereferences `ceiling`.
  if (!c.expected) {
    EXPECT_FALSE(ceiling.has_value());
    return;
  }
  ASSERT_TRUE(ceiling.has_value());
  EXPECT_EQ(ceiling->attributes, kNvBs);
  // The size has to be settled first and fatally: Le32 copies four bytes without checking bounds.
  ASSERT_EQ(ceiling->data.size(), 4u);
  EXPECT_EQ(Le32(ceiling->data, 0), *c.expected);
}

// Options 15 and 200 share the value of option 9, 0xC0000000, which is what an unlisted option
// gives. The two option-5 cases differ only in the stored value: without one 0x80000000 is
// written, while a readable 0xC0000000 stays. With option 1, eight bytes of 0xEE do not count as
// readable and give way to a four-byte 0x40000000.
INSTANTIATE_TEST_SUITE_P(
    Options, MemoryCeilingTest,
    ::testing::Values(CeilingCase{"ZeroDeletesIt", 0, Bytes{0, 0, 0, 0x80}, std::nullopt},
                      CeilingCase{"ZeroWithoutOne", 0, std::nullopt, std::nullopt},
                      CeilingCase{"FiveCreatesIt", 5, std::nullopt, 0x80000000},
                      CeilingCase{"FiveKeepsAStoredValue", 5, Bytes{0, 0, 0, 0xC0}, 0xC0000000},
                      CeilingCase{"Nine", 9, std::nullopt, 0xC0000000},
                      CeilingCase{"FifteenIsNotListed", 15, std::nullopt, 0xC0000000},
                      CeilingCase{"TwoHundredIsNotListed", 200, std::nullopt, 0xC0000000},
                      CeilingCase{"Twenty", 20, std::nullopt, 0x20000000},
                      CeilingCase{"TwentyOne", 21, std::nullopt, 0x30000000},
                      CeilingCase{"AStoredValueTooLargeToReadIsRewritten", 1, Bytes(8, 0xEE), 0x40000000},
                      CeilingCase{"NoSetupMeansAutomatic", std::nullopt, Bytes{0, 0, 0, 0x80}, std::nullopt}),
    [](const ::testing::TestParamInfo<CeilingCase>& info) { return std::string(info.param.name); });

// The final state cannot tell a deletion request from no request when the variable never existed,
// so this test looks at the write log. A "Setup" of zero bytes makes the option 0.
TEST_F(NorthbridgeTest, OptionZeroAsksForTheDeletionEvenWithoutAVariable) {
  StoreSetup({});
  StartNorthbridge();
  bool asked = false;
  // A deletion is a SetVariable call with size 0 and attributes 0. Each matching write overwrites
  // `asked`, so the driver's last write to "MemCeil." decides.
  for (const auto& w : platform().variables().Writes())
    if (w.by == "northbridge_init" && w.name == u"MemCeil.") asked = w.size == 0 && w.attributes == 0;
  EXPECT_TRUE(asked);
}

// Option 5 would keep the stored 0x80000000 if this "Setup" were read. One byte too many makes it
// count as missing, and the variable goes as it does for option 0.
TEST_F(NorthbridgeTest, SetupLargerThanItsImageCountsAsUnreadable) {
  StoreSetup({{kSetupMemoryCeilingOption, 5}}, support::kSetupVariableSize + 1);
  Store(u"MemCeil.", kMemoryCeilingGuid, kNvBs, {0, 0, 0, 0x80});
  StartNorthbridge();
  EXPECT_FALSE(Variable(u"MemCeil.", kMemoryCeilingGuid).has_value());
}

}  // namespace
}  // namespace northbridge_testing

// `dxesim boot --setup [BOOT:]OFFSET=VALUE`: what a setting reads as, and
// how it changes the stored "Setup" before the boot it names.
#include <gtest/gtest.h>

#include "dxesim/setup_overrides.h"
#include "dxesim/variables.h"
#include "platform_fixture.h"
#include "support/setup_variable.h"

namespace dxesim {
namespace {

// Checks how a setting's text becomes a boot number, an offset and a value, and how such settings
// then change the stored variable. The parser is run on a table of texts without a platform, where
// an empty optional stands for a refused text. The apply test seeds a whole variable, applies the
// settings for one boot and compares every byte.
struct ParseCase {
  const char* text;
  std::optional<SetupByteSetting> expected;
};

class SetupSettingParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(SetupSettingParseTest, ReadsBootOffsetAndValue) {
  std::optional<SetupByteSetting> parsed = ParseSetupByteSetting(GetParam().text);
  // Whether there is a result is compared first, so that neither optional is dereferenced when
  // empty.
  ASSERT_EQ(parsed.has_value(), GetParam().expected.has_value());
  if (!parsed) return;
  EXPECT_EQ(parsed->boot, GetParam().expected->boot);
  EXPECT_EQ(parsed->offset, GetParam().expected->offset);
  EXPECT_EQ(parsed->value, GetParam().expected->value);
}

// Without a prefix the boot is 1, and numbers may be decimal or 0x hex. Refused are a missing
// value, 256 because it exceeds a byte, boot 0, a negative value, and a missing or non-numeric
// offset.
INSTANTIATE_TEST_SUITE_P(Texts, SetupSettingParseTest,
                         ::testing::Values(ParseCase{"2155=5", SetupByteSetting{1, 2155, 5}},
                                           ParseCase{"3:0x86B=0", SetupByteSetting{3, 0x86B, 0}},
                                           ParseCase{"2:1947=0xFF", SetupByteSetting{2, 1947, 0xFF}},
                                           ParseCase{"2155", std::nullopt}, ParseCase{"2155=256", std::nullopt},
                                           ParseCase{"0:2155=1", std::nullopt}, ParseCase{"x=1", std::nullopt},
                                           ParseCase{"2155=-1", std::nullopt}, ParseCase{"=1", std::nullopt}));

class SetupSettingApplyTest : public testing::PlatformTest {};

TEST_F(SetupSettingApplyTest, ChangesOnlyTheNamedBytesBeforeTheirBoot) {
  std::vector<std::uint8_t> image(support::kSetupVariableSize, 7);
  platform().variables().Set({u"Setup", support::SETUP_VARIABLE_GUID, 7, image});
  const std::vector<SetupByteSetting> settings = {{1, 10, 1}, {2, 11, 2}};
  // Applying for boot 2 takes only the second setting: byte 11 becomes 2, while byte 10 keeps its
  // 7 because its setting names boot 1.
  ApplySetupByteSettings(platform(), settings, 2);
  std::vector<std::uint8_t> now = platform().variables().Get(u"Setup", support::SETUP_VARIABLE_GUID)->data;
  image[11] = 2;
  EXPECT_EQ(now, image);
  // Valid offsets end at size - 1, so the size itself is the first one refused, here by an
  // exception.
  EXPECT_THROW(ApplySetupByteSettings(platform(), {{1, support::kSetupVariableSize, 1}}, 1), std::runtime_error);
}

}  // namespace
}  // namespace dxesim

// The start-up setup record built from "Setup": its four read positions
// for a missing, oversized, short and exact "Setup", and the second hook's
// record of where the record came from.
#include "southbridge_fixture.h"

namespace southbridge_testing {
namespace {

using SetupDataTest = SouthbridgeTest;

constexpr std::size_t kPositions[] = {24, 71, 194, 1378};
const std::map<std::size_t, std::uint8_t> kChoices = {{2397, 1}, {2442, 1}, {2562, 1}, {3576, 7}};

struct RecordCase {
  const char* name;
  std::optional<std::size_t> setup_size;  // none: no "Setup"
  std::array<std::uint8_t, 4> fields;     // positions 24, 71, 194, 1378
  std::uint16_t source_size;              // what the second hook notes
};

TEST_F(SetupDataTest, TheRecordHoldsTheSetupBytesTheVariableHoldsAndDefaultsForTheRest) {
  const RecordCase cases[] = {
      {"exactly 4219 bytes", kSetupSize, {1, 1, 1, 7}, kSetupSize},
      {"no Setup", std::nullopt, {0, 0, 0, 0}, 0},
      {"larger than 4219 bytes", kSetupSize + 1, {0, 0, 0, 0}, 0},
      // The bytes past the variable's end are never copied: their fields
      // keep the defaults.
      {"2500 bytes: ends before bytes 2562 and 3576", 2500, {1, 1, 0, 0}, 2500},
      {"2398 bytes: holds only byte 2397", 2398, {1, 0, 0, 0}, 2398},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    FreshPlatform();
    if (c.setup_size) {
      std::map<std::size_t, std::uint8_t> bytes;
      for (auto [offset, value] : kChoices)
        if (offset < *c.setup_size) bytes[offset] = value;
      SetSetup(bytes, *c.setup_size);
    }
    ASSERT_EQ(Start(), EFI_SUCCESS);
    const std::uint8_t* record = SetupRecord();
    ASSERT_NE(record, nullptr);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(record[kPositions[i]], c.fields[i]) << "position " << kPositions[i];
    EXPECT_EQ(record[0], 1) << "record revision";
    EXPECT_EQ(record[1] | record[2] << 8, c.source_size);
  }
}

TEST_F(SetupDataTest, AGateByteOtherThanOneIsCopiedAsItIsAndKeepsTheGateClosed) {
  SetSetup({{2442, 2}});
  ASSERT_EQ(Start(), EFI_SUCCESS);
  ASSERT_NE(SetupRecord(), nullptr);
  EXPECT_EQ(SetupRecord()[71], 2);
  EXPECT_EQ(DriverInstalls(MakeGuid("17706D27-83FE-4770-875F-4CEF4CB8F63D")), 0u) << "no option-state protocol";
}

}  // namespace
}  // namespace southbridge_testing

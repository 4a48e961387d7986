// Non-volatile variables in the store file, across platforms made one after
// the other (one simulated boot each).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "dxesim/reset.h"
#include "dxesim/variables.h"
#include "platform_fixture.h"

namespace dxesim {
namespace {

// Runs several platforms one after another on the same store file and checks what passes from one
// to the next. Variables are written through the runtime services or set directly, and NextBoot
// ends the platform and builds a new one that loads the file. Other tests read the JSON while the
// platform is still up, or end the platform and prepare a damaged file for the next one to load.
// Each test has a directory of its own, removed before and after it.
constexpr EFI_GUID kSetupGuid = MakeGuid("EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9");
constexpr UINT32 NV = EFI_VARIABLE_NON_VOLATILE;
constexpr UINT32 BS = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 RT = EFI_VARIABLE_RUNTIME_ACCESS;

class VariablePersistenceTest : public testing::PlatformTest {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Test name and process id keep tests running in parallel out of each other's store.
    dir_ = std::filesystem::path(::testing::TempDir()) / (std::string("dxesim-vars-") + info->name() + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    store_ = dir_ / "variables.json";
    // Comes last because the platform options carry store_, which has to be set before a platform
    // is built from them.
    PlatformTest::SetUp();
  }
  void TearDown() override {
    // The platform goes before the directory, so the files are not removed under a platform still
    // using them.
    PlatformTest::TearDown();
    std::filesystem::remove_all(dir_);
  }
  PlatformOptions Options() const override {
    PlatformOptions options;
    options.variable_store = store_;
    return options;
  }
  // Ends this boot and starts the next on the same store file.
  void NextBoot() {
    // The fault list goes away with the platform, so it has to be checked before the reset.
    EXPECT_TRUE(platform_->faults().empty()) << platform_->faults().Describe();
    // Without this, the assignment below would build the new platform, and load the file, while
    // the old one still existed.
    platform_.reset();
    platform_ = std::make_unique<Platform>(Options());
  }
  EFI_STATUS Write(const char16_t* name, UINT32 attributes, const std::vector<std::uint8_t>& data) {
    // An empty vector is passed as size 0 with a null pointer, which is how the tests delete a
    // variable.
    return rt()->SetVariable(name, &kSetupGuid, attributes, data.size(), data.empty() ? nullptr : data.data());
  }

  std::filesystem::path dir_, store_;
};

TEST_F(VariablePersistenceTest, NonVolatileVariablesSurviveAndVolatileOnesDoNot) {
  ASSERT_EQ(Write(u"MemCeil.", NV | BS, {0x00, 0x00, 0x00, 0x80}), EFI_SUCCESS);
  ASSERT_EQ(Write(u"SbWarmResetVar", NV | BS | RT, {0x52, 0x57, 0x73, 0x49}), EFI_SUCCESS);
  // Has no NV attribute, so it is the one expected to be missing after the next boot.
  ASSERT_EQ(Write(u"NBPlatformData", BS, std::vector<std::uint8_t>(17, 1)), EFI_SUCCESS);
  NextBoot();
  std::optional<Variable> ceiling = platform().variables().Get(u"MemCeil.", kSetupGuid);
  ASSERT_TRUE(ceiling.has_value());
  EXPECT_EQ(ceiling->attributes, NV | BS);
  EXPECT_EQ(ceiling->data, std::vector<std::uint8_t>({0x00, 0x00, 0x00, 0x80}));
  EXPECT_TRUE(platform().variables().Get(u"SbWarmResetVar", kSetupGuid).has_value());
  EXPECT_FALSE(platform().variables().Get(u"NBPlatformData", kSetupGuid).has_value());

  // A deletion persists as well.
  ASSERT_EQ(Write(u"SbWarmResetVar", NV | BS | RT, {}), EFI_SUCCESS);
  // The new platform must not bring the variable back from an older state of the file.
  NextBoot();
  EXPECT_FALSE(platform().variables().Get(u"SbWarmResetVar", kSetupGuid).has_value());
  EXPECT_TRUE(platform().variables().Get(u"MemCeil.", kSetupGuid).has_value());
}

TEST_F(VariablePersistenceTest, StoreFileIsJsonWithUtf8NamesRegistryGuidsAndHexData) {
  // No boot ends between this call and the read below, so setting a non-volatile variable has to
  // write the file by itself.
  platform().variables().Set({u"Setup", kSetupGuid, NV | BS, {0xAB, 0x01}});
  std::ifstream in(store_);
  nlohmann::json doc = nlohmann::json::parse(in);
  ASSERT_EQ(doc["variables"].size(), 1u);
  const nlohmann::json& entry = doc["variables"][0];
  EXPECT_EQ(entry["name"], "Setup");
  EXPECT_EQ(entry["guid"], "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9");
  EXPECT_EQ(entry["attributes"], NV | BS);
  // Two lower-case digits for each byte, in order: 0xAB, 0x01 gives "ab01".
  EXPECT_EQ(entry["data"], "ab01");
}

TEST_F(VariablePersistenceTest, AResetWritesTheStoreBeforeTheBootEnds) {
  ASSERT_EQ(Write(u"SbWarmResetVar", NV | BS | RT, {0x52, 0x57, 0x73, 0x49}), EFI_SUCCESS);
  ASSERT_EQ(Write(u"NBPlatformData", BS, {1}), EFI_SUCCESS);
  // The simulated reset leaves the call as an exception, so the test gets control back with the
  // platform still in place.
  EXPECT_THROW(rt()->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr), ResetException);
  // Read while the platform is still up: the reset itself put the write there.
  std::ifstream in(store_);
  ASSERT_TRUE(in) << "no store file after the reset";
  nlohmann::json doc = nlohmann::json::parse(in);
  // Only the non-volatile variable is in the file; NBPlatformData is left out even though it
  // existed at the reset.
  ASSERT_EQ(doc["variables"].size(), 1u) << doc;
  EXPECT_EQ(doc["variables"][0]["name"], "SbWarmResetVar");
  EXPECT_EQ(doc["variables"][0]["data"], "52577349");
}

TEST_F(VariablePersistenceTest, NamesBeyondAsciiRoundTrip) {
  // The second name holds a surrogate without its partner, which is not valid UTF-16. It still has
  // to come back unchanged, so the conversion for the file may not replace or drop it.
  const std::u16string names[] = {u"Caf\u00e9\u4e2d", std::u16string(u"Odd\xD800") + u"x"};
  for (const std::u16string& name : names) ASSERT_EQ(Write(name.c_str(), NV | BS, {1}), EFI_SUCCESS);
  NextBoot();
  for (const std::u16string& name : names)
    EXPECT_TRUE(platform().variables().Get(name, kSetupGuid).has_value()) << VariableNameToUtf8(name);
  // The total catches a name that came back a second time in an altered form.
  EXPECT_EQ(platform().variables().All().size(), 2u);
}

TEST_F(VariablePersistenceTest, UnreadableStoreFileIsAFaultAndStartsEmpty) {
  // Ends the fixture's platform first, so that only the next one meets the file prepared here.
  // SetUp removed the directory, which is why it is created again.
  platform_.reset();
  std::filesystem::create_directories(dir_);
  // The temporary stream closes at the end of this statement, so the text is in the file before
  // the platform loads it.
  std::ofstream(store_) << "{ not json";
  platform_ = std::make_unique<Platform>(Options());
  EXPECT_TRUE(platform().variables().All().empty());
  ExpectOneFault("variable store");
}

TEST_F(VariablePersistenceTest, BadEntriesAreFaultsAndTheRestLoads) {
  // Attributes 3 are NV | BS and 2 is BS alone. The second entry fails on its GUID and the third
  // because a volatile variable does not belong in the store, which makes two faults and one
  // loaded variable.
  platform_.reset();
  std::filesystem::create_directories(dir_);
  nlohmann::json doc = {{"variables",
                         {{{"name", "Good"}, {"guid", "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"}, {"attributes", 3},
                           {"data", "01"}},
                          {{"name", "BadGuid"}, {"guid", "not-a-guid"}, {"attributes", 3}, {"data", "01"}},
                          {{"name", "Volatile"}, {"guid", "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"},
                           {"attributes", 2}, {"data", "01"}}}}};
  std::ofstream(store_) << doc.dump();
  platform_ = std::make_unique<Platform>(Options());
  EXPECT_TRUE(platform().variables().Get(u"Good", kSetupGuid).has_value());
  EXPECT_EQ(platform().variables().All().size(), 1u);
  EXPECT_EQ(TakeFaults().size(), 2u);
}

}  // namespace
}  // namespace dxesim

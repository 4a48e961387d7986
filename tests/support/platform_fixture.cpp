/*
 * Builds a new platform before each test and fails the test if faults remain in its log
 * afterwards. Taking faults copies the log before clearing it, so a fault a test has checked is
 * not reported again at teardown.
 */
#include "platform_fixture.h"

namespace dxesim::testing {

void PlatformTest::SetUp() { platform_ = std::make_unique<Platform>(Options()); }

void PlatformTest::TearDown() {
  EXPECT_TRUE(platform_->faults().empty()) << "platform faults:\n" << platform_->faults().Describe();
  platform_.reset();
}

std::vector<Fault> PlatformTest::TakeFaults() {
  std::vector<Fault> faults = platform_->faults().faults();
  platform_->faults().Clear();
  return faults;
}

void PlatformTest::ExpectOneFault(const std::string& service) {
  std::vector<Fault> faults = TakeFaults();
  ASSERT_EQ(faults.size(), 1u) << "faults: " << faults.size();
  EXPECT_EQ(faults[0].service, service) << faults[0].message;
}

}  // namespace dxesim::testing

// A fresh host platform per test. A test that ends with platform faults it
// did not take with TakeFaults() fails.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dxesim/platform.h"

namespace dxesim::testing {

class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Options for the platform SetUp creates; override to change them.
  virtual PlatformOptions Options() const { return {}; }

  Platform& platform() { return *platform_; }
  EFI_SYSTEM_TABLE* st() { return platform_->SystemTable(); }
  EFI_BOOT_SERVICES* bs() { return platform_->BootServices(); }
  EFI_RUNTIME_SERVICES* rt() { return platform_->RuntimeServices(); }

  // Removes and returns the faults recorded so far (for tests that provoke them).
  std::vector<Fault> TakeFaults();
  // Takes the faults and expects exactly one, of this service.
  void ExpectOneFault(const std::string& service);

  std::unique_ptr<Platform> platform_;
};

}  // namespace dxesim::testing

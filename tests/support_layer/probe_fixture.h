// A platform with the support probe image loaded and started; the probe's
// protocol gives the test the image's support helpers and state.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../images/support_probe.h"
#include "dxesim/hardware.h"
#include "dxesim/images.h"
#include "platform_fixture.h"

namespace dxesim::testing {

// Loads <build>/images/<name>.so. (The executable's folder walk of
// ImageRegistry::LoadByName meets the build folder of tests/images first.)
inline int LoadTestImage(Platform& platform, const std::string& name) {
  return platform.images().Load(std::filesystem::path(DXESIM_IMAGE_DIR) / (name + ".so"));
}

class ProbeTest : public PlatformTest {
 protected:
  static constexpr const char* kProbe = "support_probe";

  void SetUp() override {
    PlatformTest::SetUp();
    probe_ = StartProbe(kProbe);
    ASSERT_NE(probe_, nullptr);
  }

  // Loads and starts a probe image and returns its protocol (null on failure,
  // with a test failure recorded).
  SUPPORT_PROBE_PROTOCOL* StartProbe(const std::string& name) {
    int index = LoadTestImage(platform(), name);
    EXPECT_GE(index, 0) << platform().faults().Describe();
    if (index < 0) return nullptr;
    EXPECT_EQ(platform().images().Start(index), EFI_SUCCESS);
    void* interface = nullptr;
    EXPECT_EQ(bs()->HandleProtocol(platform().images().image(index).handle, &SUPPORT_PROBE_PROTOCOL_GUID, &interface),
              EFI_SUCCESS);
    return static_cast<SUPPORT_PROBE_PROTOCOL*>(interface);
  }

  HardwareModel& hw() { return platform().hardware(); }
  SUPPORT_PROBE_PROTOCOL& probe() { return *probe_; }

  SUPPORT_PROBE_PROTOCOL* probe_ = nullptr;
};

}  // namespace dxesim::testing

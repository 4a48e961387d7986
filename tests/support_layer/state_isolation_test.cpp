// Two images built from one source share no driver-wide state: each has its
// own recorded pointers, identification caches and status-code interface.
#include <gtest/gtest.h>

#include "dxesim/status_codes.h"
#include "probe_fixture.h"
#include "support/pch.h"

namespace dxesim::testing {
namespace {

// Starts two probe images on one platform and uses the protocol of each to change or fill state in
// one while watching the other. The tests compare the recorded start pointers, the PCH caches and
// the cached status-code interface, and count identifier reads by image name to see who did the
// work. Each test first makes image A act, then checks that B still has its initial state or has
// to find the answer itself. Start also serves to load the same image a second time within a test.
class StateIsolationTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    // Both images see this one bridge, so equal answers are expected and only the caches and read
    // counts can tell them apart.
    platform().hardware().AddPciFunction(0, 31, 0).SetIds(0x8086, 0x9D50);
    a_ = Start("state_probe_a", &a_index_);
    b_ = Start("state_probe_b", &b_index_);
    ASSERT_NE(a_, nullptr);
    ASSERT_NE(b_, nullptr);
  }

  // Stores the image index through `index` even when loading fails, and returns null in that case.
  // Callers need the index to look up the handle the platform gave the image.
  SUPPORT_PROBE_PROTOCOL* Start(const char* name, int* index) {
    *index = LoadTestImage(platform(), name);
    EXPECT_GE(*index, 0) << platform().faults().Describe();
    // A negative index names no image, so starting it or looking up its handle must not be tried.
    if (*index < 0) return nullptr;
    EXPECT_EQ(platform().images().Start(*index), EFI_SUCCESS);
    void* interface = nullptr;
    EXPECT_EQ(bs()->HandleProtocol(platform().images().image(*index).handle, &SUPPORT_PROBE_PROTOCOL_GUID, &interface),
              EFI_SUCCESS);
    return static_cast<SUPPORT_PROBE_PROTOCOL*>(interface);
  }

  // Counts per image, because the trace of the platform mixes the accesses of both.
  unsigned IdentifierReadsBy(const std::string& image) {
    unsigned reads = 0;
    for (const MmioAccess& a : platform().hardware().MmioTrace())
      if (a.address == support::PCH_LPC_DEVICE_ID_MMIO && a.image == image) ++reads;
    return reads;
  }

  SUPPORT_PROBE_PROTOCOL* a_ = nullptr;
  SUPPORT_PROBE_PROTOCOL* b_ = nullptr;
  int a_index_ = -1, b_index_ = -1;
};

TEST_F(StateIsolationTest, EachImageRecordsItsOwnStartPointers) {
  EXPECT_NE(a_, b_);
  EXPECT_NE(a_->Driver, b_->Driver) << "one DriverGlobals shared by two images";
  EXPECT_EQ(a_->Driver->ImageHandle, platform().images().image(a_index_).handle);
  EXPECT_EQ(b_->Driver->ImageHandle, platform().images().image(b_index_).handle);
  EXPECT_EQ(a_->Driver->SystemTable, st());
  EXPECT_EQ(b_->Driver->SystemTable, st());

  // Changing what one image recorded leaves the other's record alone.
  EFI_HANDLE saved = a_->Driver->ImageHandle;
  // Null is a value the other image cannot hold by chance; the saved handle is put back below, so
  // the image ends the test with its real one.
  a_->Driver->ImageHandle = nullptr;
  EXPECT_EQ(b_->Driver->ImageHandle, platform().images().image(b_index_).handle);
  a_->Driver->ImageHandle = saved;
}

TEST_F(StateIsolationTest, OneImagesPchIdentificationIsNotTheOthers) {
  EXPECT_EQ(a_->QueryPchSeries(), support::PCH_SERIES_LP);
  EXPECT_EQ(*a_->PchSeriesCache, support::PCH_SERIES_LP);
  EXPECT_EQ(*b_->PchSeriesCache, support::PCH_SERIES_UNKNOWN);
  // Answered from A's cache, so the read count stays at 1.
  EXPECT_EQ(a_->QueryPchSeries(), support::PCH_SERIES_LP);
  EXPECT_EQ(IdentifierReadsBy("state_probe_a"), 1u);

  EXPECT_EQ(b_->QueryPchSeries(), support::PCH_SERIES_LP);
  EXPECT_EQ(IdentifierReadsBy("state_probe_b"), 1u) << "B identifies the PCH itself";
}

TEST_F(StateIsolationTest, TheSameImageLoadedAgainHasStateOfItsOwn) {
  // The file is still mapped for the first load: the second gets a copy.
  EXPECT_EQ(a_->QueryPchSeries(), support::PCH_SERIES_LP);
  int again_index = -1;
  SUPPORT_PROBE_PROTOCOL* again = Start("state_probe_a", &again_index);
  ASSERT_NE(again, nullptr);
  // A second load sharing the first one's data would show the same Driver pointer and an already
  // filled series cache.
  EXPECT_NE(again->Driver, a_->Driver);
  EXPECT_EQ(again->Driver->ImageHandle, platform().images().image(again_index).handle);
  EXPECT_EQ(*again->PchSeriesCache, support::PCH_SERIES_UNKNOWN);
  EXPECT_EQ(*a_->PchSeriesCache, support::PCH_SERIES_LP);
}

TEST_F(StateIsolationTest, OneImagesCachedStatusCodeServiceIsNotTheOthers) {
  // A has to look while the service is still installed; its filled cache is what carries it past
  // the removal below.
  EXPECT_EQ(a_->LocateStatusCodeService(), EFI_SUCCESS);
  EXPECT_NE(*a_->StatusCodeCache, nullptr);
  EXPECT_EQ(*b_->StatusCodeCache, nullptr);

  platform().status_codes().Remove();
  EXPECT_EQ(a_->LocateStatusCodeService(), EFI_SUCCESS) << "A keeps what it found";
  EXPECT_EQ(b_->LocateStatusCodeService(), EFI_NOT_FOUND) << "B has to look and finds none";
  // Reporting has to locate the service as well, so B fails here with the same status.
  EXPECT_EQ(b_->ReportProgressCode(EFI_PROGRESS_CODE, 0x00068005), EFI_NOT_FOUND);
  // Puts the interface back before the fixture is torn down.
  platform().status_codes().Reinstall();
}

}  // namespace
}  // namespace dxesim::testing

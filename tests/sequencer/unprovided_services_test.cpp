// Service-table slots the platform does not provide: each answers
// EFI_UNSUPPORTED and records a fault naming its service, never a jump
// through null.
#include <gtest/gtest.h>

#include "platform_fixture.h"

namespace dxesim {
namespace {

using UnprovidedServicesTest = testing::PlatformTest;

TEST_F(UnprovidedServicesTest, EachIsAFaultNamingItsService) {
  UINT32 crc = 0;
  UINT64 count = 0;
  VOID* address = nullptr;
  struct Case {
    const char* service;
    EFI_STATUS status;
  };
  const Case cases[] = {
      {"LoadImage", bs()->LoadImage(FALSE, nullptr, nullptr, nullptr, 0, nullptr)},
      {"CalculateCrc32", bs()->CalculateCrc32(&crc, sizeof(crc), &crc)},
      {"GetNextMonotonicCount", bs()->GetNextMonotonicCount(&count)},
      {"SetVirtualAddressMap", rt()->SetVirtualAddressMap(0, 0, 0, nullptr)},
      {"ConvertPointer", rt()->ConvertPointer(0, &address)},
  };
  const std::vector<Fault> faults = TakeFaults();
  ASSERT_EQ(faults.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].status, EFI_UNSUPPORTED) << cases[i].service;
    EXPECT_EQ(faults[i].service, cases[i].service);
    EXPECT_EQ(faults[i].image, "host");
  }
}

}  // namespace
}  // namespace dxesim

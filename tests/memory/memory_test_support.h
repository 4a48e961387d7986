// Helpers shared by the memory tests: reading the memory map through the boot
// services and asking the sanitizer whether an address is poisoned.
#pragma once

#include <gmock/gmock.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "dxesim/memory.h"
#include "platform_fixture.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DXESIM_TEST_ASAN 1
#endif
#endif
#if defined(DXESIM_TEST_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace dxesim::testing {

struct MemoryMap {
  std::vector<EFI_MEMORY_DESCRIPTOR> descriptors;
  UINTN key = 0;
  UINTN descriptor_size = 0;
  UINT32 version = 0;
};

class MemoryTest : public PlatformTest {
 protected:
  PhysicalMemory& memory() { return platform().memory(); }

  // The memory map as a driver reads it: ask for the size, then fetch into a
  // host buffer (host memory does not change the map).
  MemoryMap ReadMap() {
    MemoryMap map;
    UINTN size = 0;
    EXPECT_EQ(bs()->GetMemoryMap(&size, nullptr, &map.key, &map.descriptor_size, &map.version),
              EFI_BUFFER_TOO_SMALL);
    std::vector<std::uint8_t> bytes(size);
    EXPECT_EQ(bs()->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(bytes.data()), &map.key,
                                 &map.descriptor_size, &map.version),
              EFI_SUCCESS);
    for (std::size_t at = 0; map.descriptor_size != 0 && at + map.descriptor_size <= size;
         at += map.descriptor_size) {
      EFI_MEMORY_DESCRIPTOR d;
      std::memcpy(&d, bytes.data() + at, sizeof(d));
      map.descriptors.push_back(d);
    }
    return map;
  }

  // Type of the map descriptor holding `address`, or ~0u when none does.
  std::uint32_t MapTypeAt(std::uint64_t address) {
    for (const EFI_MEMORY_DESCRIPTOR& d : ReadMap().descriptors)
      if (address >= d.PhysicalStart && address < d.PhysicalStart + d.NumberOfPages * EFI_PAGE_SIZE) return d.Type;
    return ~0u;
  }
};

inline bool IsPoisoned(const void* address) {
#if defined(DXESIM_TEST_ASAN)
  return __asan_address_is_poisoned(address) != 0;
#else
  (void)address;
  return false;
#endif
}

constexpr bool kSanitized =
#if defined(DXESIM_TEST_ASAN)
    true;
#else
    false;
#endif

}  // namespace dxesim::testing

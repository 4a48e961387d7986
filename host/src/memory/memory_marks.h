// What the page and pool code of the simulated memory share: sanitizer
// poisoning, pattern fills, alignment and the lookup of the range holding an
// address in an ordered map.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dxesim/memory.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DXESIM_ASAN 1
#endif
#endif
#if !defined(DXESIM_ASAN) && defined(__SANITIZE_ADDRESS__)
#define DXESIM_ASAN 1
#endif
#if defined(DXESIM_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace dxesim::memory_marks {

// Ends the process on a setup the simulated memory cannot work with.
[[noreturn]] inline void Die(const std::string& message) {
  std::fprintf(stderr, "dxesim: physical memory: %s\n", message.c_str());
  std::abort();
}

inline std::uint64_t AlignUp(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) & ~(alignment - 1);
}

// Asks the caches for the first bytes of [address, address + length), up to
// kPrefetchBytes, for writing.
constexpr std::uint64_t kCacheLineBytes = 64;
constexpr std::uint64_t kPrefetchBytes = 512;
inline void PrefetchForWrite(std::uint64_t address, std::uint64_t length) {
  const std::uint64_t reach = length < kPrefetchBytes ? length : kPrefetchBytes;
  for (std::uint64_t line = 0; line < reach; line += kCacheLineBytes)
    __builtin_prefetch(reinterpret_cast<const void*>(address + line), 1);
}

inline void Poison(std::uint64_t address, std::uint64_t length) {
#if defined(DXESIM_ASAN)
  ASAN_POISON_MEMORY_REGION(reinterpret_cast<void*>(address), length);
#else
  (void)address;
  (void)length;
#endif
}

inline void Unpoison(std::uint64_t address, std::uint64_t length) {
#if defined(DXESIM_ASAN)
  ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<void*>(address), length);
#else
  (void)address;
  (void)length;
#endif
}

inline void Fill(std::uint64_t address, std::uint64_t length, std::uint8_t pattern) {
  std::memset(reinterpret_cast<void*>(address), pattern, length);
}

// Offset of the first byte of [address, address + length) that is not
// `pattern`; `length` when all are. Compares eight bytes at a time.
inline std::uint64_t FirstNotPattern(std::uint64_t address, std::uint64_t length, std::uint8_t pattern) {
  constexpr std::uint64_t kWord = sizeof(std::uint64_t);
  const std::uint64_t repeated = pattern * 0x0101010101010101ull;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(address);
  std::uint64_t at = 0;
  for (; at + kWord <= length; at += kWord) {
    std::uint64_t word;
    std::memcpy(&word, bytes + at, kWord);
    if (word != repeated) break;
  }
  for (; at < length; ++at)
    if (bytes[at] != pattern) return at;
  return length;
}

// A number for a new record of `records` (numbered by their place): a spare
// one when there is one, else the place of a record added at the end.
template <typename Records>
std::uint32_t TakeRecordNumber(std::vector<std::uint32_t>& spare, Records& records) {
  if (!spare.empty()) {
    const std::uint32_t number = spare.back();
    spare.pop_back();
    return number;
  }
  records.emplace_back();
  return static_cast<std::uint32_t>(records.size() - 1);
}

// Finds the entry of a start -> record map whose range holds `address`;
// `length_of` gives an entry's length in bytes.
template <typename Map, typename Length>
auto Containing(Map& map, std::uint64_t address, Length length_of) -> decltype(map.begin()) {
  auto it = map.upper_bound(address);
  if (it == map.begin()) return map.end();
  --it;
  return address - it->first < length_of(it->second) ? it : map.end();
}

}  // namespace dxesim::memory_marks

namespace dxesim {

inline void PhysicalMemory::MarkFresh(std::uint64_t address, std::uint64_t length) {
  memory_marks::Unpoison(address, length);
  memory_marks::Fill(address, length, kFreshPattern);
}

inline void PhysicalMemory::MarkFreed(std::uint64_t address, std::uint64_t length) {
  memory_marks::Unpoison(address, length);
  memory_marks::Fill(address, length, kFreedPattern);
  memory_marks::Poison(address, length);
}

}  // namespace dxesim

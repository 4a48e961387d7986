// The host mappings that hold the simulated RAM. A small platform's mapping
// outlives it, cleared to what a fresh mapping holds, for the next platform
// at the same addresses (a fuzzer makes thousands a second).
#pragma once

#include <cstdint>

namespace dxesim::ram_mappings {

// Maps [start, end) read-write at exactly those addresses, every byte zero
// and none poisoned: the mapping a platform left there when it is that
// range, else a new one. Aborts when it cannot.
void Map(std::uint64_t start, std::uint64_t end);

// Unmaps what an earlier platform left and the new one did not take, so
// that addresses outside the new platform's RAM fault as before.
void UnmapUntaken();

// Ends the use of [start, end), mapped by Map: a mapping of at most
// kKeptBytes is cleared (the sanitizer's poisoning lifted, the pages the
// platform touched zeroed) and kept for the next Map; a larger one, or one
// whose touched pages cannot be told, is unmapped.
void Release(std::uint64_t start, std::uint64_t end);

// The largest mapping kept: the fuzzers' small boards (16 MiB), not the
// default RAM of a test or a boot (1 GiB and more), which a process makes
// a few of and whose touched pages would stay with the process.
inline constexpr std::uint64_t kKeptBytes = std::uint64_t{64} << 20;

}  // namespace dxesim::ram_mappings

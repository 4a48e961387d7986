// The host pool's own cost: one AllocatePool and FreePool pair in a steady
// state (the quarantine full, so each pair also releases the oldest freed
// buffer), from the host interface and through the boot services table, for
// a buffer of 136 bytes (the figures kept from the first runs are for it; an
// SDT handle is 64 bytes today) and for a small and a large one; and
// the same pair with the quarantine off, which leaves the pool's steps
// without the cache misses of memory last used a quarantine ago. Each case
// runs on a platform of its own, so that none inherits another's quarantine.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "dxesim/memory.h"
#include "dxesim/platform.h"

namespace {

std::unique_ptr<dxesim::Platform> NewPlatform() { return std::make_unique<dxesim::Platform>(); }

// Frees buffers of `size` bytes until the quarantine holds its limit.
void FillQuarantine(dxesim::PhysicalMemory& memory, std::size_t size, const std::string& owner) {
  while (memory.QuarantinedBytes() + 2 * size < dxesim::PhysicalMemory::kQuarantineBytes)
    memory.FreePoolFrom(memory.AllocatePoolFor(EfiBootServicesData, size, owner), owner);
}

void PoolPair(benchmark::State& state) {
  const auto platform = NewPlatform();
  dxesim::PhysicalMemory& memory = platform->memory();
  const std::string owner = "bench";
  const auto size = static_cast<std::size_t>(state.range(0));
  FillQuarantine(memory, size, owner);
  for (auto _ : state) {
    void* buffer = memory.AllocatePoolFor(EfiBootServicesData, size, owner);
    benchmark::DoNotOptimize(buffer);
    memory.FreePoolFrom(buffer, owner);
  }
}

void BootServicesPairs(dxesim::Platform& platform, benchmark::State& state) {
  EFI_BOOT_SERVICES* bs = platform.BootServices();
  const auto size = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    VOID* buffer = nullptr;
    bs->AllocatePool(EfiBootServicesData, size, &buffer);
    benchmark::DoNotOptimize(buffer);
    bs->FreePool(buffer);
  }
}

void PoolPairThroughBootServices(benchmark::State& state) {
  const auto platform = NewPlatform();
  FillQuarantine(platform->memory(), static_cast<std::size_t>(state.range(0)), "host");
  BootServicesPairs(*platform, state);
}

void PoolPairNoQuarantine(benchmark::State& state) {
  const auto platform = NewPlatform();
  dxesim::PhysicalMemory& memory = platform->memory();
  memory.SetQuarantineLimit(0);
  // Keeps the slab from going back to free pages at every free.
  void* keep = memory.AllocatePoolFor(EfiBootServicesData, static_cast<std::size_t>(state.range(0)), "host");
  BootServicesPairs(*platform, state);
  memory.FreePoolFrom(keep, "host");
}

}  // namespace

BENCHMARK(PoolPair)->Arg(24)->Arg(136)->Arg(4000);
BENCHMARK(PoolPairThroughBootServices)->Arg(136);
BENCHMARK(PoolPairNoQuarantine)->Arg(136);

BENCHMARK_MAIN();

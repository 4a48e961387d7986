// The host pool's own cost: one AllocatePool and FreePool pair in a steady
// state (the quarantine full, so each pair also releases the oldest freed
// buffer), from the host interface and through the boot services table, for
// a buffer the size of an SDT handle and for a small and a large one; and
// the same pair with the quarantine off, which leaves the pool's steps
// without the cache misses of memory last used a quarantine ago.
#include <benchmark/benchmark.h>

#include <string>

#include "dxesim/memory.h"
#include "dxesim/platform.h"

namespace {

dxesim::Platform& P() {
  static auto* platform = new dxesim::Platform();
  return *platform;
}

// Frees buffers of `size` bytes until the quarantine holds its limit.
void FillQuarantine(dxesim::PhysicalMemory& memory, std::size_t size, const std::string& owner) {
  while (memory.QuarantinedBytes() + 2 * size < dxesim::PhysicalMemory::kQuarantineBytes)
    memory.FreePoolFrom(memory.AllocatePoolFor(EfiBootServicesData, size, owner), owner);
}

void PoolPair(benchmark::State& state) {
  dxesim::PhysicalMemory& memory = P().memory();
  const std::string owner = "bench";
  const auto size = static_cast<std::size_t>(state.range(0));
  FillQuarantine(memory, size, owner);
  for (auto _ : state) {
    void* buffer = memory.AllocatePoolFor(EfiBootServicesData, size, owner);
    benchmark::DoNotOptimize(buffer);
    memory.FreePoolFrom(buffer, owner);
  }
}

void BootServicesPairs(benchmark::State& state) {
  EFI_BOOT_SERVICES* bs = P().BootServices();
  const auto size = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    VOID* buffer = nullptr;
    bs->AllocatePool(EfiBootServicesData, size, &buffer);
    benchmark::DoNotOptimize(buffer);
    bs->FreePool(buffer);
  }
}

void PoolPairThroughBootServices(benchmark::State& state) {
  FillQuarantine(P().memory(), static_cast<std::size_t>(state.range(0)), "host");
  BootServicesPairs(state);
}

void PoolPairNoQuarantine(benchmark::State& state) {
  dxesim::PhysicalMemory& memory = P().memory();
  memory.SetQuarantineLimit(0);
  // Keeps the slab from going back to free pages at every free.
  void* keep = memory.AllocatePoolFor(EfiBootServicesData, static_cast<std::size_t>(state.range(0)), "host");
  BootServicesPairs(state);
  memory.FreePoolFrom(keep, "host");
  memory.SetQuarantineLimit(dxesim::PhysicalMemory::kQuarantineBytes);
}

}  // namespace

BENCHMARK(PoolPair)->Arg(24)->Arg(136)->Arg(4000);
BENCHMARK(PoolPairThroughBootServices)->Arg(136);
BENCHMARK(PoolPairNoQuarantine)->Arg(136);

BENCHMARK_MAIN();

// The cost of reading AML through EFI_ACPI_SDT_PROTOCOL on the largest DSDT
// of the corpus: a full GetChild walk, FindPath of a deep path and of a
// missing one, each beside the floor of one linear read of the same bytes.
// The Parser* cases run the same work on the parser alone (no handles, and
// the name tree's memory from the C heap), to separate the two costs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "aml/aml_parser.h"
#include "dxesim/handles.h"
#include "dxesim/images.h"
#include "dxesim/memory.h"
#include "dxesim/platform.h"
#include "uefi/protocols/acpi_sdt.h"
#include "uefi/protocols/acpi_table.h"
#include "uefi/protocols/board_acpi_data.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kHeaderSize = 36;
// A deep path (six segments) defined late in the table, and a missing one.
constexpr char kDeepPath[] = "\\_SB.PCI0.SAT0.VOL2.V2PR._OFF";
constexpr char kMissingPath[] = "\\_SB.PCI0.NONE.NONE";
constexpr std::uint64_t kKiB = 1024;

std::vector<std::uint8_t> ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Temporary memory straight from the C library, for the Parser* cases: the
// parser's own cost without the simulated firmware core's bookkeeping.
EFI_STATUS EFIAPI HeapAllocatePool(EFI_MEMORY_TYPE, UINTN size, VOID** buffer) {
  *buffer = std::malloc(size);
  return *buffer != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}
EFI_STATUS EFIAPI HeapFreePool(VOID* buffer) {
  std::free(buffer);
  return EFI_SUCCESS;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "aml_bench: %s\n", what);
  std::exit(1);
}

struct Setup {
  std::unique_ptr<dxesim::Platform> platform;
  std::vector<std::uint8_t> board_dsdt;
  BOARD_ACPI_DATA_PROTOCOL board{};
  EFI_ACPI_SDT_PROTOCOL* sdt = nullptr;
  EFI_ACPI_TABLE_PROTOCOL* acpi_table = nullptr;
  std::string table_name;
  const std::uint8_t* stored = nullptr;  // the store's copy
  std::size_t length = 0;
  EFI_ACPI_HANDLE table = nullptr;

  Setup() {
    // The largest DSDT of the corpus.
    fs::path largest;
    for (const auto& e : fs::directory_iterator(DXESIM_CORPUS_DIR)) {
      if (e.path().extension() == ".aml" && e.path().filename().string().rfind("dsdt", 0) == 0 &&
          (largest.empty() || fs::file_size(e.path()) > fs::file_size(largest))) {
        largest = e.path();
      }
    }
    if (largest.empty()) Fail("no corpus DSDT");
    table_name = largest.filename().string();
    std::vector<std::uint8_t> bytes = ReadAll(largest);

    platform = std::make_unique<dxesim::Platform>();
    board_dsdt = ReadAll(DXESIM_BOARD_DSDT);
    if (board_dsdt.size() < kHeaderSize) Fail("the board's DSDT is not built");
    board.DsdtImage = board_dsdt.data();
    EFI_HANDLE handle = nullptr;
    platform->handles().Install(&handle, BOARD_ACPI_DATA_PROTOCOL_GUID, &board, "platform");
    int image = platform->images().LoadByName("acpi_manager");
    if (image < 0 || platform->images().Start(image) != EFI_SUCCESS) Fail("acpi_manager did not start");
    VOID* interface = nullptr;
    platform->BootServices()->LocateProtocol(&EFI_ACPI_SDT_PROTOCOL_GUID, nullptr, &interface);
    sdt = static_cast<EFI_ACPI_SDT_PROTOCOL*>(interface);
    platform->BootServices()->LocateProtocol(&EFI_ACPI_TABLE_PROTOCOL_GUID, nullptr, &interface);
    acpi_table = static_cast<EFI_ACPI_TABLE_PROTOCOL*>(interface);
    UINTN key = 0;
    if (acpi_table->InstallAcpiTable(acpi_table, bytes.data(), bytes.size(), &key) != EFI_SUCCESS) {
      Fail("InstallAcpiTable failed");
    }
    stored = reinterpret_cast<const std::uint8_t*>(key);
    length = bytes.size();
    if (sdt->OpenSdt(key, &table) != EFI_SUCCESS) Fail("OpenSdt failed");
  }
};

Setup& S() {
  static Setup* setup = new Setup();
  return *setup;
}

std::size_t WalkChildren(EFI_ACPI_SDT_PROTOCOL* sdt, EFI_ACPI_HANDLE parent) {
  std::size_t count = 0;
  EFI_ACPI_HANDLE child = nullptr;
  for (;;) {
    EFI_ACPI_HANDLE previous = child;
    EFI_STATUS status = sdt->GetChild(parent, &child);
    if (previous != nullptr) sdt->Close(previous);
    if (status != EFI_SUCCESS || child == nullptr) return count;
    count += 1 + WalkChildren(sdt, child);
  }
}

void LinearRead(benchmark::State& state) {
  Setup& s = S();
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < s.length; ++i) sum += s.stored[i];
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.length));
  state.SetLabel(s.table_name);
}

void SdtGetChildWalk(benchmark::State& state) {
  Setup& s = S();
  std::size_t objects = 0;
  for (auto _ : state) objects = WalkChildren(s.sdt, s.table);
  state.counters["objects"] = static_cast<double>(objects);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.length));
}

// The same walk with the pool's quarantine held to the argument's KiB for
// its run (0: off, so that each closed handle's slot is the next one handed
// out): what the quarantine's freed buffers cost the walk in the caches.
// With the host's 16 MiB every new handle lands in memory last used some
// 200,000 handles before.
void SdtGetChildWalkWithQuarantine(benchmark::State& state) {
  dxesim::PhysicalMemory& memory = S().platform->memory();
  memory.SetQuarantineLimit(static_cast<std::uint64_t>(state.range(0)) * kKiB);
  SdtGetChildWalk(state);
  memory.SetQuarantineLimit(dxesim::PhysicalMemory::kQuarantineBytes);
}

void SdtFindPath(benchmark::State& state, const char* path, bool expect_found) {
  Setup& s = S();
  for (auto _ : state) {
    EFI_ACPI_HANDLE found = nullptr;
    if (s.sdt->FindPath(s.table, const_cast<char*>(path), &found) != EFI_SUCCESS) Fail("FindPath failed");
    if ((found != nullptr) != expect_found) Fail("FindPath gave an unexpected answer");
    if (found != nullptr) s.sdt->Close(found);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.length));
}

// The same walk on the parser alone, each object laid out once as the SDT
// protocol's handles are.
std::size_t ParserWalk(const aml::AmlObject& parent, const aml::AmlObjectLayout& layout,
                       aml::AmlExtentCache* extents) {
  std::size_t count = 0;
  aml::AmlObject child{};
  aml::AmlObjectLayout child_layout;
  bool has_previous = false;
  for (;;) {
    if (aml::OpenNextLaidOutChild(parent, layout, has_previous ? &child : nullptr, &child, &child_layout, extents) !=
            EFI_SUCCESS ||
        child.Start == nullptr) {
      return count;
    }
    has_previous = true;
    count += 1 + ParserWalk(child, child_layout, extents);
  }
}

// Every object of the AML in [aml, aml + size), walked with the parser alone.
std::size_t ParserWalkTable(const UINT8* aml, UINTN size) {
  std::size_t objects = 0;
  const UINT8* position = aml;
  static aml::AmlExtentCache extents;
  aml::ResetAmlExtentCache(&extents);
  for (;;) {
    const UINT8* next = nullptr;
    if (aml::FindNextAmlObject(aml, size, position, &next) != EFI_SUCCESS || next == nullptr) break;
    aml::AmlObject top{};
    aml::AmlObjectLayout layout;
    if (aml::OpenAmlObjectLaidOut(next, aml + size, &top, &layout, &extents) != EFI_SUCCESS) break;
    objects += 1 + ParserWalk(top, layout, &extents);
    position = top.Start + top.Size;
  }
  return objects;
}

void ParserGetChildWalk(benchmark::State& state) {
  Setup& s = S();
  const UINT8* aml = s.stored + kHeaderSize;
  UINTN size = s.length - kHeaderSize;
  std::size_t objects = 0;
  for (auto _ : state) objects = ParserWalkTable(aml, size);
  state.counters["objects"] = static_cast<double>(objects);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.length));
}

void ParserResolve(benchmark::State& state, const char* path, bool expect_found) {
  Setup& s = S();
  EFI_BOOT_SERVICES heap{};
  heap.AllocatePool = HeapAllocatePool;
  heap.FreePool = HeapFreePool;
  UINTN name_size = 0;
  UINT8* name = aml::AsciiPathToNameString(&heap, path, &name_size);
  const UINT8* aml = s.stored + kHeaderSize;
  UINTN size = s.length - kHeaderSize;
  for (auto _ : state) {
    bool found = false;
    const UINT8* position = aml;
    while (!found) {
      const UINT8* next = nullptr;
      if (aml::FindNextAmlObject(aml, size, position, &next) != EFI_SUCCESS || next == nullptr) break;
      aml::AmlObject top{};
      if (aml::OpenAmlObject(next, aml + size, &top) != EFI_SUCCESS) break;
      aml::AmlObject hit{};
      if (aml::ResolveAmlPath(&heap, top, name, name_size, &hit, TRUE) != EFI_SUCCESS) Fail("ResolveAmlPath failed");
      found = hit.Start != nullptr;
      position = top.Start + top.Size;
    }
    if (found != expect_found) Fail("ResolveAmlPath gave an unexpected answer");
  }
  heap.FreePool(name);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.length));
}

// --- Nested expressions ------------------------------------------------------
// An SSDT with one method whose body is statements of AddOps nested Depth
// deep, Add (Add (... Add (Local0, One, Local1) ..., One, Local1), One,
// Local1), about kNestedObjects objects in all: the walk's time per object
// must not grow with the depth.
constexpr std::size_t kNestedObjects = 24000;
constexpr UINT8 kAddOp = 0x72, kOneOp = 0x01, kLocal0 = 0x60, kLocal1 = 0x61, kMethodOp = 0x14;

std::vector<std::uint8_t> PkgLength(std::size_t value) {
  // The four-byte form: the value counts itself.
  value += 4;
  return {static_cast<std::uint8_t>(0xC0 | (value & 0x0F)), static_cast<std::uint8_t>(value >> 4),
          static_cast<std::uint8_t>(value >> 12), static_cast<std::uint8_t>(value >> 20)};
}

std::vector<std::uint8_t> NestedTable(std::size_t depth, std::size_t* objects) {
  std::vector<std::uint8_t> statement(depth, kAddOp);
  statement.push_back(kLocal0);
  for (std::size_t i = 0; i < depth; ++i) statement.insert(statement.end(), {kOneOp, kLocal1});
  std::size_t per_statement = 3 * depth + 1;
  std::size_t statements = (kNestedObjects + per_statement - 1) / per_statement;
  std::vector<std::uint8_t> body = {'N', 'E', 'S', 'T', 0x00};  // name, flags
  for (std::size_t i = 0; i < statements; ++i) body.insert(body.end(), statement.begin(), statement.end());
  std::vector<std::uint8_t> method = {kMethodOp};
  std::vector<std::uint8_t> length = PkgLength(body.size());
  method.insert(method.end(), length.begin(), length.end());
  method.insert(method.end(), body.begin(), body.end());
  std::vector<std::uint8_t> table(kHeaderSize, 0);
  std::memcpy(table.data(), "SSDT", 4);
  std::uint32_t total = static_cast<std::uint32_t>(kHeaderSize + method.size());
  std::memcpy(table.data() + 4, &total, 4);
  table[8] = 2;
  table.insert(table.end(), method.begin(), method.end());
  std::uint8_t sum = 0;
  for (std::uint8_t b : table) sum = static_cast<std::uint8_t>(sum + b);
  table[9] = static_cast<std::uint8_t>(-sum);
  *objects = 1 + statements * per_statement;
  return table;
}

struct Nested {
  const std::uint8_t* stored = nullptr;
  std::size_t length = 0;
  std::size_t objects = 0;
  EFI_ACPI_HANDLE table = nullptr;
};

// The nested table of this depth, installed once into the set-up driver.
Nested& NestedAt(std::size_t depth) {
  static std::map<std::size_t, Nested> installed;
  auto it = installed.find(depth);
  if (it != installed.end()) return it->second;
  Nested n;
  std::vector<std::uint8_t> table = NestedTable(depth, &n.objects);
  UINTN key = 0;
  if (S().acpi_table->InstallAcpiTable(S().acpi_table, table.data(), table.size(), &key) != EFI_SUCCESS) {
    Fail("InstallAcpiTable of the nested table failed");
  }
  n.stored = reinterpret_cast<const std::uint8_t*>(key);
  n.length = table.size();
  if (S().sdt->OpenSdt(key, &n.table) != EFI_SUCCESS) Fail("OpenSdt of the nested table failed");
  return installed.emplace(depth, n).first->second;
}

void PerObject(benchmark::State& state, std::size_t objects) {
  state.counters["objects"] = static_cast<double>(objects);
  state.counters["per_object"] = benchmark::Counter(static_cast<double>(objects * state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void SdtNestedWalk(benchmark::State& state) {
  Nested& n = NestedAt(static_cast<std::size_t>(state.range(0)));
  std::size_t objects = 0;
  for (auto _ : state) objects = WalkChildren(S().sdt, n.table);
  if (objects != n.objects) Fail("the nested walk missed objects");
  PerObject(state, objects);
}

void ParserNestedWalk(benchmark::State& state) {
  Nested& n = NestedAt(static_cast<std::size_t>(state.range(0)));
  std::size_t objects = 0;
  for (auto _ : state) objects = ParserWalkTable(n.stored + kHeaderSize, n.length - kHeaderSize);
  if (objects != n.objects) Fail("the nested parser walk missed objects");
  PerObject(state, objects);
}

// --- Handles held open ---------------------------------------------------------
// Opens N handles on the big table's first objects' children and holds them,
// then closes them all: the cost per handle must not grow with N.
void SdtHeldHandles(benchmark::State& state) {
  Setup& s = S();
  std::size_t wanted = static_cast<std::size_t>(state.range(0));
  std::vector<EFI_ACPI_HANDLE> held;
  held.reserve(wanted);
  for (auto _ : state) {
    held.clear();
    while (held.size() < wanted) {
      EFI_ACPI_HANDLE child = nullptr;
      if (s.sdt->GetChild(s.table, &child) != EFI_SUCCESS || child == nullptr) Fail("GetChild failed");
      held.push_back(child);
    }
    for (EFI_ACPI_HANDLE h : held) s.sdt->Close(h);
  }
  PerObject(state, wanted);
}

}  // namespace

BENCHMARK(SdtNestedWalk)->Arg(1)->Arg(8)->Arg(32)->Arg(120)->Unit(benchmark::kMillisecond);
BENCHMARK(ParserNestedWalk)->Arg(1)->Arg(8)->Arg(32)->Arg(120)->Unit(benchmark::kMillisecond);
BENCHMARK(SdtHeldHandles)->Arg(1024)->Arg(65536)->Unit(benchmark::kMillisecond);

BENCHMARK(LinearRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(SdtGetChildWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(SdtGetChildWalkWithQuarantine)->ArgName("KiB")->Arg(0)->Arg(64)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SdtFindPath, Deep, kDeepPath, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SdtFindPath, Missing, kMissingPath, false)->Unit(benchmark::kMillisecond);
BENCHMARK(ParserGetChildWalk)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ParserResolve, Deep, kDeepPath, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ParserResolve, Missing, kMissingPath, false)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

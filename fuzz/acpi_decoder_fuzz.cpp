// Fuzz target: the host's reader of published ACPI tables (what dxesim boot
// writes as acpi/*.dat, acpidump.txt and the summary, and what the
// start-order and sweep checks compare). The input is a block of simulated
// memory at the address a default boot puts its root-table block, named by
// both ACPI configuration-table entries as the RSDP: every link the reader
// follows is the input's, into the block or anywhere else. The reader must
// name what it cannot follow instead of reading outside allocated memory.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "acpi/rsdp.h"
#include "dxesim/acpi_dump.h"
#include "dxesim/board_boot.h"
#include "dxesim/config_table.h"
#include "dxesim/memory.h"
#include "dxesim/os_view.h"
#include "fuzz_support.h"

namespace {

constexpr std::size_t kBlockPages = 4;
constexpr std::size_t kBlockBytes = kBlockPages * EFI_PAGE_SIZE;

// Where a default boot puts its root-table block, and the block's bytes.
struct BootBlock {
  std::uint64_t address = 0;
  std::vector<std::uint8_t> bytes;
};

BootBlock DefaultBootBlock() {
  BootBlock block;
  dxesim::BootBoardOnce(dxesim::LoadBoard(DXESIM_BOARD_DIR), {}, {}, false, [&](dxesim::Platform& platform) {
    auto* rsdp = static_cast<std::uint8_t*>(platform.config().Find(EFI_ACPI_20_TABLE_GUID));
    if (rsdp == nullptr) return;
    block.address = reinterpret_cast<std::uintptr_t>(rsdp) & ~std::uint64_t(EFI_PAGE_SIZE - 1);
    std::string why;
    const std::uint64_t usable = platform.memory().UsableBytes(block.address, kBlockBytes, &why);
    const auto* from = reinterpret_cast<const std::uint8_t*>(block.address);
    block.bytes.assign(from, from + usable);
  });
  if (block.address == 0) fuzzing::Finding("the default boot published no RSDP");
  return block;
}

struct Harness {
  BootBlock boot = DefaultBootBlock();
  std::unique_ptr<dxesim::Platform> platform = std::make_unique<dxesim::Platform>();
  std::uint8_t* block = nullptr;
  // Bytes of the block the last input wrote (the rest is still zero).
  std::size_t written = kBlockBytes;
  // The acpidump text's buffer, kept from one input to the next.
  std::string dump;

  Harness() {
    std::uint64_t address = boot.address;
    if (platform->memory().AllocatePagesFor(AllocateAddress, EfiACPIReclaimMemory, kBlockPages, &address,
                                            "platform") != EFI_SUCCESS) {
      fuzzing::Finding("the block's address is taken");
    }
    block = reinterpret_cast<std::uint8_t*>(address);
    platform->config().Install(EFI_ACPI_20_TABLE_GUID, block, "platform");
    platform->config().Install(EFI_ACPI_TABLE_GUID, block, "platform");
  }
};

Harness& TheHarness() {
  static auto* harness = new Harness();
  return *harness;
}

}  // namespace

// With DXESIM_WRITE_SEEDS=<dir>, writes the default boot's block as a seed.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Harness& h = TheHarness();
  if (const char* dir = std::getenv("DXESIM_WRITE_SEEDS"); dir != nullptr) {
    std::filesystem::create_directories(dir);
    std::ofstream(std::filesystem::path(dir) / "root-table-block", std::ios::binary)
        .write(reinterpret_cast<const char*>(h.boot.bytes.data()), static_cast<std::streamsize>(h.boot.bytes.size()));
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kBlockBytes) return -1;
  Harness& h = TheHarness();
  std::memcpy(h.block, data, size);
  if (h.written > size) std::memset(h.block + size, 0, h.written - size);
  h.written = size;
  dxesim::PublishedTables published = dxesim::FindPublishedTables(*h.platform);
  h.dump.clear();
  dxesim::AppendAcpiDumpText(published, h.dump);
  const dxesim::OsView view = dxesim::CaptureOsView(*h.platform, std::move(published));
  (void)dxesim::CompareOsViews(view, view);
  if (!h.platform->faults().empty()) fuzzing::Finding("platform faults:\n" + h.platform->faults().Describe());
  return 0;
}

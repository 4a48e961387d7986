// Fuzz target: the processor-information HOB that the earlier boot phase
// hands over. The default board is booted with its processors given by the
// HOB alone (and room in it for 64 of them); each input then becomes the
// HOB's data (its HobLength follows the input's size, up to that room) and
// ready to boot runs again, whose MADT rebuild (and MP table, when built)
// read the processors from it, before the HOB gets its bytes back. A platform
// fault, a sanitizer report, a published block an operating system would
// stumble on, or memory left behind aborts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "dxesim/config_table.h"
#include "dxesim/variables.h"
#include "fuzz_support.h"
#include "uefi/hob.h"
#include "uefi/protocols/processor_info.h"

namespace {

constexpr std::uint32_t kHobProcessors = 64;

struct Harness {
  fuzzing::ReadyToBootAgain boot{[](dxesim::Board& board) {
    board.processor_source = "hob";
    board.processors.clear();
    for (std::uint32_t id = 0; id < kHobProcessors; ++id) board.processors.push_back({id, true});
  }};
  EFI_HOB_GUID_TYPE* hob = nullptr;
  std::vector<std::uint8_t> original;  // the HOB as the board made it, header included
  std::size_t room = 0;                // data bytes the HOB holds

  Harness() {
    auto* at = static_cast<std::uint8_t*>(boot.board.platform->config().Find(EFI_HOB_LIST_GUID));
    if (at == nullptr) fuzzing::Finding("no HOB list");
    for (auto* h = reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(at); h->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST;
         h = reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(reinterpret_cast<std::uint8_t*>(h) + h->HobLength)) {
      auto* guid = reinterpret_cast<EFI_HOB_GUID_TYPE*>(h);
      if (h->HobType == EFI_HOB_TYPE_GUID_EXTENSION && std::memcmp(&guid->Name, &PROCESSOR_INFO_HOB_GUID,
                                                                   sizeof(EFI_GUID)) == 0) {
        hob = guid;
      }
    }
    if (hob == nullptr) fuzzing::Finding("no processor-information HOB");
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(hob);
    original.assign(bytes, bytes + hob->Header.HobLength);
    room = original.size() - sizeof(EFI_HOB_GUID_TYPE);
  }
};

Harness& TheHarness() {
  static auto* harness = new Harness();
  return *harness;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Harness& h = TheHarness();
  if (size > h.room) return -1;
  std::memcpy(h.hob + 1, data, size);
  h.hob->Header.HobLength = static_cast<UINT16>(sizeof(EFI_HOB_GUID_TYPE) + size);
  h.boot.Signal();
  std::memcpy(h.hob, h.original.data(), h.original.size());
  return 0;
}

// With DXESIM_WRITE_SEEDS=<dir>, writes the board's HOB data as a seed.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* dir = std::getenv("DXESIM_WRITE_SEEDS"); dir != nullptr) {
    Harness& h = TheHarness();
    std::filesystem::create_directories(dir);
    std::ofstream(std::filesystem::path(dir) / "processor-info-hob", std::ios::binary)
        .write(reinterpret_cast<const char*>(h.original.data() + sizeof(EFI_HOB_GUID_TYPE)),
               static_cast<std::streamsize>(h.room));
  }
  return 0;
}

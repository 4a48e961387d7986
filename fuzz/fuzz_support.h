// What the fuzz targets share: a platform with the default board applied
// and the driver images a target needs started once, the check that an input
// left no platform fault, and the memory an image holds.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "dxesim/board.h"
#include "dxesim/boot.h"
#include "dxesim/handles.h"
#include "dxesim/images.h"
#include "dxesim/memory.h"
#include "dxesim/platform.h"

namespace fuzzing {

[[noreturn]] inline void Finding(const std::string& what) {
  std::fprintf(stderr, "fuzz finding: %s\n", what.c_str());
  std::abort();
}

struct BoardPlatform {
  std::unique_ptr<dxesim::Platform> platform;
  dxesim::Board board;
  dxesim::BootOptions options;

  // The default board on a fresh platform, with `images` (image file names
  // in the build tree, e.g. "acpi_manager_fuzz") loaded and started in order.
  explicit BoardPlatform(const std::vector<std::string>& images) {
    board = dxesim::LoadBoard(DXESIM_BOARD_DIR);
    platform = std::make_unique<dxesim::Platform>(dxesim::PlatformOptionsOf(board));
    dxesim::ApplyBoard(*platform, board, &options);
    for (const std::string& name : images) {
      int image = platform->images().LoadByName(name);
      if (image < 0) Finding("cannot load " + name);
      EFI_STATUS status = platform->images().Start(image);
      if (status != EFI_SUCCESS) Finding(name + " did not start");
    }
    CheckFaults("start");
  }

  template <typename T>
  T* Locate(const EFI_GUID& guid) {
    VOID* interface = nullptr;
    platform->BootServices()->LocateProtocol(&guid, nullptr, &interface);
    if (interface == nullptr) Finding("a protocol is missing");
    return static_cast<T*>(interface);
  }

  void CheckFaults(const char* when) {
    if (!platform->faults().empty()) {
      Finding(std::string("platform faults at ") + when + ":\n" + platform->faults().Describe());
    }
  }

  std::size_t AllocationsHeldBy(const std::string& owner) {
    std::size_t n = 0;
    for (const auto& a : platform->memory().Outstanding()) n += a.owner == owner;
    return n;
  }
};

}  // namespace fuzzing

// Stand-in for PROCESSOR_PACKAGE_PROTOCOL: the package topology over the
// processor indices of the processor information HOB. Package k starts at
// the processor index that follows all threads of packages 0..k-1.
#pragma once

#include <cstdint>
#include <vector>

#include "dxesim/platform.h"
#include "uefi/protocols/processor_info.h"

namespace dxesim::standins {

// One package: cores, and threads per core (0 is reported as it is; the
// reader takes it as 1).
struct PackageLayout {
  std::uint8_t cores = 1;
  std::uint8_t threads_per_core = 1;
};

class ProcessorPackage {
 public:
  explicit ProcessorPackage(std::vector<PackageLayout> packages);
  ProcessorPackage(const ProcessorPackage&) = delete;
  ProcessorPackage& operator=(const ProcessorPackage&) = delete;

  PROCESSOR_PACKAGE_PROTOCOL* protocol() { return &instance_.protocol; }
  EFI_HANDLE handle() const { return handle_; }
  // Indices GetPackageInfo was asked for, in order.
  const std::vector<std::uint32_t>& queries() const { return queries_; }

 private:
  friend struct ProcessorPackageServices;
  friend ProcessorPackage& InstallProcessorPackage(Platform&, std::vector<PackageLayout>);
  struct Instance {
    PROCESSOR_PACKAGE_PROTOCOL protocol;
    ProcessorPackage* self;
  };
  Instance instance_{};
  EFI_HANDLE handle_ = nullptr;
  std::vector<PackageLayout> layouts_;
  std::vector<PROCESSOR_PACKAGE_INFO> infos_;
  std::vector<std::uint32_t> first_index_;
  std::vector<std::uint32_t> queries_;
};

// Installs the protocol. GetPackageInfo succeeds for the first processor
// index of each package, returns EFI_INVALID_PARAMETER for an index inside a
// package and EFI_NOT_FOUND beyond the last one.
ProcessorPackage& InstallProcessorPackage(Platform& platform, std::vector<PackageLayout> packages);

}  // namespace dxesim::standins

/*
 * Answers firmware queries about processor packages from a layout the host sets up. The
 * constructor turns each layout into one info record and the processor index at which that package
 * starts, kept in two parallel vectors. InstallProcessorPackage hands the object to the platform
 * before publishing its protocol. A query then finds its way from the protocol pointer back to the
 * object through the instance's self pointer, and is logged once its arguments have passed.
 */
#include "dxesim/standins/processor_package.h"

#include "dxesim/handles.h"
#include "dxesim/standins/keep_alive.h"
#include "installed_instance.h"

namespace dxesim::standins {

struct ProcessorPackageServices {
  static EFI_STATUS EFIAPI GetPackageInfo(PROCESSOR_PACKAGE_PROTOCOL* This, UINT32 ProcessorIndex,
                                          PROCESSOR_PACKAGE_INFO** PackageInfo) {
    ServiceCall call("PROCESSOR_PACKAGE_PROTOCOL.GetPackageInfo", __builtin_return_address(0));
    if (This == nullptr || PackageInfo == nullptr) {
      call.Fault("null This or PackageInfo");
      return EFI_INVALID_PARAMETER;
    }
    if (!call.Usable(PackageInfo, sizeof(*PackageInfo), "PackageInfo")) return EFI_INVALID_PARAMETER;
    // This is read through only once it is known to be an installed instance.
    if (!IsInstalledInstance(call, This, PROCESSOR_PACKAGE_PROTOCOL_GUID, "PROCESSOR_PACKAGE_PROTOCOL"))
      return EFI_INVALID_PARAMETER;
    ProcessorPackage& self = *reinterpret_cast<ProcessorPackage::Instance*>(This)->self;
    self.queries_.push_back(ProcessorIndex);
    // Only the first processor index of a package matches. The caller gets a pointer into infos_,
    // so that vector must not grow once the protocol is installed.
    for (std::size_t k = 0; k < self.first_index_.size(); ++k) {
      if (self.first_index_[k] == ProcessorIndex) {
        *PackageInfo = &self.infos_[k];
        return EFI_SUCCESS;
      }
    }
    std::uint32_t end = 0;
    for (const PackageLayout& layout : self.layouts_)
      end += std::uint32_t(layout.cores) * (layout.threads_per_core == 0 ? 1u : layout.threads_per_core);
    // Tells an index inside a package from one past them all. With two packages of 4 cores and 2
    // threads, 0 and 8 succeed, 3 is an invalid parameter and 16 is not found.
    return ProcessorIndex < end ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
  }
};

ProcessorPackage::ProcessorPackage(std::vector<PackageLayout> packages) : layouts_(std::move(packages)) {
  instance_.protocol.GetPackageInfo = ProcessorPackageServices::GetPackageInfo;
  instance_.self = this;
  std::uint32_t index = 0;
  for (const PackageLayout& layout : layouts_) {
    PROCESSOR_PACKAGE_INFO info{};
    info.CoreCount = layout.cores;
    info.ThreadsPerCore = layout.threads_per_core;
    infos_.push_back(info);
    first_index_.push_back(index);
    // A thread count of 0 still takes one index per core. GetPackageInfo sums the packages the
    // same way, so the two formulas must stay equal.
    index += std::uint32_t(layout.cores) * (layout.threads_per_core == 0 ? 1u : layout.threads_per_core);
  }
}

ProcessorPackage& InstallProcessorPackage(Platform& platform, std::vector<PackageLayout> packages) {
  auto& package = KeepWithPlatform(platform, std::make_unique<ProcessorPackage>(std::move(packages)));
  platform.handles().Install(&package.handle_, PROCESSOR_PACKAGE_PROTOCOL_GUID, package.protocol(), "platform");
  return package;
}

}  // namespace dxesim::standins

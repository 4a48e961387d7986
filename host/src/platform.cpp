#include "dxesim/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unwind.h>

#include "dxesim/config_table.h"
#include "dxesim/crc32.h"
#include "dxesim/events.h"
#include "dxesim/handles.h"
#include "dxesim/hardware.h"
#include "dxesim/images.h"
#include "dxesim/memory.h"
#include "dxesim/reset.h"
#include "dxesim/status_codes.h"
#include "dxesim/variables.h"

namespace dxesim {
namespace {

Platform* gCurrent = nullptr;

constexpr UINT64 kSystemTableSignature = 0x5453595320494249ULL;    // "IBI SYST"
constexpr UINT64 kBootServicesSignature = 0x56524553544f4f42ULL;   // "BOOTSERV"
constexpr UINT64 kRuntimeServicesSignature = 0x56524553544e5552ULL;  // "RUNTSERV"
constexpr UINT32 kSpecificationRevision = (2u << 16) | 70u;          // UEFI 2.7
constexpr UINT32 kFirmwareRevision = 0x00010000;

// Stands in for every service slot no subsystem provides: a driver that calls
// one gets EFI_UNSUPPORTED and the boot gets a fault, not a jump through null.
EFI_STATUS EFIAPI MissingService() {
  ServiceCall call("unprovided service", __builtin_return_address(0));
  call.Fault("called a service the host platform does not provide");
  return EFI_UNSUPPORTED;
}

template <typename Table>
void FillMissingSlots(Table& table) {
  // Every member after the header is a function pointer.
  constexpr std::size_t kSlots = (sizeof(Table) - sizeof(EFI_TABLE_HEADER)) / sizeof(void*);
  auto* bytes = reinterpret_cast<unsigned char*>(&table) + sizeof(EFI_TABLE_HEADER);
  for (std::size_t i = 0; i < kSlots; ++i) {
    void* slot;
    std::memcpy(&slot, bytes + i * sizeof(void*), sizeof(slot));
    if (slot == nullptr) {
      auto stub = reinterpret_cast<void*>(&MissingService);
      std::memcpy(bytes + i * sizeof(void*), &stub, sizeof(stub));
    }
  }
}

template <typename Table>
void SetHeaderCrc(Table& table) {
  table.Hdr.CRC32 = 0;
  table.Hdr.CRC32 = Crc32(&table, table.Hdr.HeaderSize);
}

}  // namespace

Platform::Platform(const PlatformOptions& options) {
  if (gCurrent != nullptr) {
    std::fprintf(stderr, "dxesim: a second platform was created while one is alive\n");
    std::abort();
  }
  gCurrent = this;
  system_table_.Hdr = {kSystemTableSignature, kSpecificationRevision, sizeof(EFI_SYSTEM_TABLE), 0, 0};
  boot_services_.Hdr = {kBootServicesSignature, kSpecificationRevision, sizeof(EFI_BOOT_SERVICES), 0, 0};
  runtime_services_.Hdr = {kRuntimeServicesSignature, kSpecificationRevision, sizeof(EFI_RUNTIME_SERVICES), 0,
                           0};
  system_table_.FirmwareVendor = const_cast<CHAR16*>(u"dxesim");
  system_table_.FirmwareRevision = kFirmwareRevision;
  system_table_.BootServices = &boot_services_;
  system_table_.RuntimeServices = &runtime_services_;

  memory_ = std::make_unique<PhysicalMemory>(*this, options.ram_top);
  events_ = std::make_unique<EventCore>(*this);
  handles_ = std::make_unique<HandleDatabase>(*this);
  variables_ = std::make_unique<VariableStore>(*this, options.variable_store);
  config_ = std::make_unique<ConfigurationTable>(*this);
  hardware_ = std::make_unique<HardwareModel>(*this);
  images_ = std::make_unique<ImageRegistry>(*this);
  resets_ = std::make_unique<ResetRecorder>(*this);

  memory_->FillBootServices(boot_services_);
  events_->FillBootServices(boot_services_);
  handles_->FillBootServices(boot_services_);
  config_->FillBootServices(boot_services_);
  variables_->FillRuntimeServices(runtime_services_);
  resets_->FillRuntimeServices(runtime_services_);
  FillMissingSlots(boot_services_);
  FillMissingSlots(runtime_services_);
  // Needs the handle database and the services in place: installs its protocol.
  status_codes_ = std::make_unique<StatusCodeRecorder>(*this);
  UpdateTableCrcs();
}

Platform::~Platform() {
  // Images go first (their modules are unloaded), then the firmware core.
  images_.reset();
  kept_.clear();
  status_codes_.reset();
  resets_.reset();
  hardware_.reset();
  config_.reset();
  variables_.reset();
  handles_.reset();
  events_.reset();
  memory_.reset();
  gCurrent = nullptr;
}

Platform& Platform::Current() {
  if (gCurrent == nullptr) {
    std::fprintf(stderr, "dxesim: a firmware service was called with no platform alive\n");
    std::abort();
  }
  return *gCurrent;
}

std::string Platform::ImageAt(const void* address) const { return images_->NameAt(address); }

void Platform::UpdateTableCrcs() {
  SetHeaderCrc(boot_services_);
  SetHeaderCrc(runtime_services_);
  SetHeaderCrc(system_table_);
}

ServiceCall::ServiceCall(const char* service_name, const void* return_address)
    : platform(Platform::Current()), service(service_name), caller(platform.ImageAt(return_address)) {}

void ServiceCall::Fault(std::string message) const { platform.faults().Record(caller, service, std::move(message)); }

bool ServiceCall::Usable(const void* pointer, std::size_t size, const char* name) const {
  if (pointer == nullptr) {
    Fault(std::string(name) + " is NULL");
    return false;
  }
  std::string why;
  if (platform.memory().Accessible(reinterpret_cast<std::uint64_t>(pointer), size, &why)) return true;
  Fault(std::string(name) + ": " + why);
  return false;
}

std::vector<std::string> ServiceCall::ImageChain() const {
  struct Walk {
    const Platform* platform;
    std::vector<std::string> chain;
  } walk{&platform, {}};
  _Unwind_Backtrace(
      [](_Unwind_Context* context, void* data) {
        auto* w = static_cast<Walk*>(data);
        std::string name = w->platform->ImageAt(reinterpret_cast<const void*>(_Unwind_GetIP(context)));
        if (name != "host" && (w->chain.empty() || w->chain.back() != name)) w->chain.push_back(name);
        return _URC_NO_REASON;
      },
      &walk);
  return walk.chain;
}

std::string ServiceCall::Requester() const {
  // Stops at the first image other than the caller: pool services ask this
  // on every allocation, so the walk must stay short.
  struct Walk {
    const Platform* platform;
    const std::string* caller;
    std::string found;
  } walk{&platform, &caller, {}};
  _Unwind_Backtrace(
      [](_Unwind_Context* context, void* data) {
        auto* w = static_cast<Walk*>(data);
        std::string name = w->platform->ImageAt(reinterpret_cast<const void*>(_Unwind_GetIP(context)));
        if (name == "host" || name == *w->caller) return _URC_NO_REASON;
        w->found = std::move(name);
        return _URC_END_OF_STACK;
      },
      &walk);
  return walk.found.empty() ? caller : walk.found;
}

}  // namespace dxesim

/*
 * Builds a simulated UEFI core: the system, boot services and runtime services tables, and the
 * subsystems behind them. Subsystems write their functions into the tables, stubs that record a
 * fault take the slots left null, and the header CRCs are computed last. Service functions carry
 * no context argument, so ServiceCall finds the one live platform through gCurrent and works out
 * which image called. Its checks then report null or inaccessible pointers and calls at too high a
 * TPL against that image.
 */
#include "dxesim/platform.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <type_traits>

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

// The one live platform, set early in the constructor and cleared at the end of the destructor.
Platform* gCurrent = nullptr;

constexpr UINT64 kSystemTableSignature = 0x5453595320494249ULL;    // "IBI SYST"
constexpr UINT64 kBootServicesSignature = 0x56524553544f4f42ULL;   // "BOOTSERV"
constexpr UINT64 kRuntimeServicesSignature = 0x56524553544e5552ULL;  // "RUNTSERV"
// The major version sits in the upper 16 bits and the minor, as 70 for .7, in the lower:
// 0x00020046.
constexpr UINT32 kSpecificationRevision = (2u << 16) | 70u;          // UEFI 2.7
constexpr UINT32 kFirmwareRevision = 0x00010000;

// Stands in for a service slot no subsystem provides: a driver that calls
// one gets EFI_UNSUPPORTED and the boot gets a fault naming the service, not
// a jump through null. Each stub has the exact type of its slot, so the call
// itself is well defined.
template <typename R>
R Refuse(const char* service, const void* return_address) {
  ServiceCall call(service, return_address);
  call.Fault("called a service the host platform does not provide");
  // A void service such as CopyMem has no status to return, so the recorded fault is the only sign
  // of the refusal.
  if constexpr (!std::is_void_v<R>) return static_cast<R>(EFI_UNSUPPORTED);
}

// Left undefined so that a slot whose type is not an EFIAPI function pointer fails to compile; the
// specializations take the return and parameter types from the slot.
template <typename Slot>
struct Unprovided;
template <typename R, typename... Args>
struct Unprovided<R(EFIAPI*)(Args...)> {
  template <const char* kService>
  static R EFIAPI Service(Args...) {
    // The return address is taken here and not in Refuse, where it could point into this stub
    // instead of the driver's code.
    return Refuse<R>(kService, __builtin_return_address(0));
  }
};
// Matches services with a C variadic tail, such as InstallMultipleProtocolInterfaces, which the
// specialization above does not.
template <typename R, typename... Args>
struct Unprovided<R(EFIAPI*)(Args..., ...)> {
  template <const char* kService>
  static R EFIAPI Service(Args..., ...) {
    return Refuse<R>(kService, __builtin_return_address(0));
  }
};

// Puts the stub into table.member when no subsystem filled it.
#define DXESIM_UNPROVIDED(table, member)                                              \
  [&] {                                                                               \
    static constexpr char kService[] = #member;                                       \
    using Slot = decltype((table).member);                                            \
    if ((table).member == nullptr) (table).member = &Unprovided<Slot>::Service<kService>; \
  }()

// Must run after the subsystems have filled in their services, since a slot that is already set is
// kept. The macro puts the member's name in a static array because a const char* template argument
// cannot point to a string literal.
void FillMissingSlots(EFI_BOOT_SERVICES& bs) {
  DXESIM_UNPROVIDED(bs, RaiseTPL);
  DXESIM_UNPROVIDED(bs, RestoreTPL);
  DXESIM_UNPROVIDED(bs, AllocatePages);
  DXESIM_UNPROVIDED(bs, FreePages);
  DXESIM_UNPROVIDED(bs, GetMemoryMap);
  DXESIM_UNPROVIDED(bs, AllocatePool);
  DXESIM_UNPROVIDED(bs, FreePool);
  DXESIM_UNPROVIDED(bs, CreateEvent);
  DXESIM_UNPROVIDED(bs, SetTimer);
  DXESIM_UNPROVIDED(bs, WaitForEvent);
  DXESIM_UNPROVIDED(bs, SignalEvent);
  DXESIM_UNPROVIDED(bs, CloseEvent);
  DXESIM_UNPROVIDED(bs, CheckEvent);
  DXESIM_UNPROVIDED(bs, InstallProtocolInterface);
  DXESIM_UNPROVIDED(bs, ReinstallProtocolInterface);
  DXESIM_UNPROVIDED(bs, UninstallProtocolInterface);
  DXESIM_UNPROVIDED(bs, HandleProtocol);
  DXESIM_UNPROVIDED(bs, RegisterProtocolNotify);
  DXESIM_UNPROVIDED(bs, LocateHandle);
  DXESIM_UNPROVIDED(bs, LocateDevicePath);
  DXESIM_UNPROVIDED(bs, InstallConfigurationTable);
  DXESIM_UNPROVIDED(bs, LoadImage);
  DXESIM_UNPROVIDED(bs, StartImage);
  DXESIM_UNPROVIDED(bs, Exit);
  DXESIM_UNPROVIDED(bs, UnloadImage);
  DXESIM_UNPROVIDED(bs, ExitBootServices);
  DXESIM_UNPROVIDED(bs, GetNextMonotonicCount);
  DXESIM_UNPROVIDED(bs, Stall);
  DXESIM_UNPROVIDED(bs, SetWatchdogTimer);
  DXESIM_UNPROVIDED(bs, ConnectController);
  DXESIM_UNPROVIDED(bs, DisconnectController);
  DXESIM_UNPROVIDED(bs, OpenProtocol);
  DXESIM_UNPROVIDED(bs, CloseProtocol);
  DXESIM_UNPROVIDED(bs, OpenProtocolInformation);
  DXESIM_UNPROVIDED(bs, ProtocolsPerHandle);
  DXESIM_UNPROVIDED(bs, LocateHandleBuffer);
  DXESIM_UNPROVIDED(bs, LocateProtocol);
  DXESIM_UNPROVIDED(bs, InstallMultipleProtocolInterfaces);
  DXESIM_UNPROVIDED(bs, UninstallMultipleProtocolInterfaces);
  DXESIM_UNPROVIDED(bs, CalculateCrc32);
  DXESIM_UNPROVIDED(bs, CopyMem);
  DXESIM_UNPROVIDED(bs, SetMem);
  DXESIM_UNPROVIDED(bs, CreateEventEx);
  // The reserved slot has no service: a call through it is refused all the same.
  static constexpr char kReserved[] = "Reserved";
  // Reserved is a plain data pointer with no function type to deduce, so a stub without parameters
  // that returns EFI_STATUS is cast into it.
  if (bs.Reserved == nullptr)
    bs.Reserved = reinterpret_cast<VOID*>(&Unprovided<EFI_STATUS(EFIAPI*)()>::Service<kReserved>);
}

void FillMissingSlots(EFI_RUNTIME_SERVICES& rt) {
  DXESIM_UNPROVIDED(rt, GetTime);
  DXESIM_UNPROVIDED(rt, SetTime);
  DXESIM_UNPROVIDED(rt, GetWakeupTime);
  DXESIM_UNPROVIDED(rt, SetWakeupTime);
  DXESIM_UNPROVIDED(rt, SetVirtualAddressMap);
  DXESIM_UNPROVIDED(rt, ConvertPointer);
  DXESIM_UNPROVIDED(rt, GetVariable);
  DXESIM_UNPROVIDED(rt, GetNextVariableName);
  DXESIM_UNPROVIDED(rt, SetVariable);
  DXESIM_UNPROVIDED(rt, GetNextHighMonotonicCount);
  DXESIM_UNPROVIDED(rt, ResetSystem);
  DXESIM_UNPROVIDED(rt, UpdateCapsule);
  DXESIM_UNPROVIDED(rt, QueryCapsuleCapabilities);
  DXESIM_UNPROVIDED(rt, QueryVariableInfo);
}

#undef DXESIM_UNPROVIDED

// Every member after the header is a function pointer (the boot services'
// reserved slot included), and every one is filled.
template <typename Table>
bool AllSlotsFilled(const Table& table) {
  // The runtime table, for example, has 14 slots: 112 bytes after the header, divided by 8.
  constexpr std::size_t kSlots = (sizeof(Table) - sizeof(EFI_TABLE_HEADER)) / sizeof(void*);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&table) + sizeof(EFI_TABLE_HEADER);
  for (std::size_t i = 0; i < kSlots; ++i) {
    void* slot;
    // Copied as bytes so that a function pointer member is not read through an lvalue of type
    // void*.
    std::memcpy(&slot, bytes + i * sizeof(void*), sizeof(slot));
    if (slot == nullptr) return false;
  }
  return true;
}

// Advice only: without transparent huge pages the platform runs the same on
// small ones.
void AdviseHugePages(const PhysicalMemory& memory) {
  madvise(reinterpret_cast<void*>(memory.base()), memory.ram_top() - memory.base(), MADV_HUGEPAGE);
  // High memory is optional; with its top equal to its base there is no range to advise on.
  if (memory.high_top() > memory.high_base())
    madvise(reinterpret_cast<void*>(memory.high_base()), memory.high_top() - memory.high_base(), MADV_HUGEPAGE);
}

template <typename Table>
void SetHeaderCrc(Table& table) {
  // The CRC covers its own field, so that field must be zero during the calculation. HeaderSize
  // decides how many bytes are covered and must be set beforehand.
  table.Hdr.CRC32 = 0;
  table.Hdr.CRC32 = Crc32(&table, table.Hdr.HeaderSize);
}

}  // namespace

Platform::Platform(const PlatformOptions& options) {
  if (gCurrent != nullptr) {
    std::fprintf(stderr, "dxesim: a second platform was created while one is alive\n");
    std::abort();
  }
  // Set before the subsystems are built, so that code run by their constructors can already use
  // Platform::Current.
  gCurrent = this;
  system_table_.Hdr = {kSystemTableSignature, kSpecificationRevision, sizeof(EFI_SYSTEM_TABLE), 0, 0};
  boot_services_.Hdr = {kBootServicesSignature, kSpecificationRevision, sizeof(EFI_BOOT_SERVICES), 0, 0};
  runtime_services_.Hdr = {kRuntimeServicesSignature, kSpecificationRevision, sizeof(EFI_RUNTIME_SERVICES), 0,
                           0};
  system_table_.FirmwareVendor = const_cast<CHAR16*>(u"dxesim");
  system_table_.FirmwareRevision = kFirmwareRevision;
  system_table_.BootServices = &boot_services_;
  system_table_.RuntimeServices = &runtime_services_;

  // The subsystems receive a platform still under construction: in its constructor, one can rely
  // only on those created above it.
  memory_ = std::make_unique<PhysicalMemory>(*this, options.ram_top, options.ram_above_4g);
  if (options.huge_pages) AdviseHugePages(*memory_);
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
  // Catches a table member that is missing from the FillMissingSlots lists.
  if (!AllSlotsFilled(boot_services_) || !AllSlotsFilled(runtime_services_)) {
    std::fprintf(stderr, "dxesim: a service-table slot has neither a service nor a stub\n");
    std::abort();
  }
  // Needs the handle database and the services in place: installs its protocol.
  status_codes_ = std::make_unique<StatusCodeRecorder>(*this);
  // Comes last because a change to a table makes its stored CRC stale until this runs again.
  UpdateTableCrcs();
}

// The explicit order lets kept_ objects and the later subsystems go while the handle database,
// events and memory still exist. gCurrent is cleared last, and only then can another platform be
// created.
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

// Gives up ownership without running the destructor, so gCurrent stays set and creating another
// platform in this process aborts.
void Platform::LeaveToExit(std::unique_ptr<Platform> platform) {
  // Reachable through the current platform until the process ends.
  static_cast<void>(platform.release());
}

// Aborts instead of returning null: without a platform there is no fault log to record the call
// in.
Platform& Platform::Current() {
  if (gCurrent == nullptr) {
    std::fprintf(stderr, "dxesim: a firmware service was called with no platform alive\n");
    std::abort();
  }
  return *gCurrent;
}

const std::string& Platform::ImageAt(const void* address) const { return images_->NameAt(address); }

std::string Platform::CodeLocation(const void* address) const { return images_->LocationAt(address); }

// The order does not matter: the system table holds the addresses of the other two, not their
// CRCs.
void Platform::UpdateTableCrcs() {
  SetHeaderCrc(boot_services_);
  SetHeaderCrc(runtime_services_);
  SetHeaderCrc(system_table_);
}

// The return address lies in the code that made the call, so looking it up gives the name of the
// calling image.
ServiceCall::ServiceCall(const char* service_name, const void* return_address)
    : platform(Platform::Current()), service(service_name), caller(platform.ImageAt(return_address)) {}

void ServiceCall::Fault(std::string message) const { platform.faults().Record(caller, service, std::move(message)); }

// Only warns, and the service goes on. With a limit of TPL_CALLBACK (8), a call at TPL_NOTIFY (16)
// is reported and one at 8 is not.
void ServiceCall::CheckTpl(EFI_TPL limit) const {
  const EFI_TPL tpl = platform.events().CurrentTpl();
  if (tpl > limit) platform.faults().WarnTpl(caller, service, tpl, limit);
}

std::uint64_t Platform::Now() const { return events_->Now(); }

// False means the fault is already recorded, so a caller need only return its error status. Null
// gets its own message; for other pointers the memory model's reason goes into the fault.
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

// Names the image on whose behalf the service runs: the running image, or the direct caller when
// the host itself is running.
const std::string& ServiceCall::Requester() const {
  // The image the core is running called, directly or through other images'
  // protocols, whatever reached this service: northbridge_init's entry point
  // calling acpi_manager's InstallAcpiTable, which allocates.
  const std::string& running = platform.images().RunningImage();
  // Most names differ from "host" in length: no compare for them.
  constexpr std::string_view kHostName = "host";
  return running.size() == kHostName.size() && running == kHostName ? caller : running;
}

}  // namespace dxesim

// The host platform: a firmware core, a board's hardware and the other
// firmware drivers' stand-ins, in one object. Exactly one platform exists at
// a time (its simulated physical memory is mapped at fixed addresses); the
// EFIAPI service thunks find it through Platform::Current().
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dxesim/faults.h"
#include "uefi/system_table.h"

namespace dxesim {

class PhysicalMemory;
class EventCore;
class HandleDatabase;
class VariableStore;
class ConfigurationTable;
class StatusCodeRecorder;
class HardwareModel;
class ImageRegistry;
class ResetRecorder;

struct PlatformOptions {
  // Top of simulated RAM; RAM is 0x1000-0x9FFFF and 0xE0000-ram_top.
  std::uint64_t ram_top = 0x40000000;
  // Bytes of RAM above 4 GiB (at PhysicalMemory::kRamAbove4GiBBase); 0: none.
  std::uint64_t ram_above_4g = 0x40000000;
  // Where non-volatile variables persist between boots; empty: in memory only.
  std::filesystem::path variable_store;
  // Asks the kernel to back simulated RAM with transparent huge pages (2 MiB)
  // where it grants them: far fewer page faults for a platform that goes
  // through tens of MiB of it (dxesim aml: every handle of a walk stays in
  // the pool's quarantine once closed), but a whole huge page cleared for
  // each one touched, too much for a platform that touches a few pages.
  bool huge_pages = false;
};

class Platform {
 public:
  explicit Platform(const PlatformOptions& options = {});
  ~Platform();
  // Ends a platform in a process that exits right after, in a fraction of
  // the destructor's time: the images, the simulated RAM and the firmware
  // core's records are left for the process's exit to reclaim (image file
  // copies, which would outlive it, are removed at exit).
  // The platform stays current; nothing may call a service afterwards.
  static void LeaveToExit(std::unique_ptr<Platform> platform);
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  // The live platform. Calling a service with none alive aborts.
  static Platform& Current();

  EFI_SYSTEM_TABLE* SystemTable() { return &system_table_; }
  EFI_BOOT_SERVICES* BootServices() { return &boot_services_; }
  EFI_RUNTIME_SERVICES* RuntimeServices() { return &runtime_services_; }

  PhysicalMemory& memory() { return *memory_; }
  EventCore& events() { return *events_; }
  HandleDatabase& handles() { return *handles_; }
  VariableStore& variables() { return *variables_; }
  ConfigurationTable& config() { return *config_; }
  StatusCodeRecorder& status_codes() { return *status_codes_; }
  HardwareModel& hardware() { return *hardware_; }
  ImageRegistry& images() { return *images_; }
  ResetRecorder& resets() { return *resets_; }
  FaultLog& faults() { return faults_; }

  // Name of the image whose code contains `address` ("host" when none does).
  const std::string& ImageAt(const void* address) const;
  // Where a code address lies: "image+0xOFFSET".
  std::string CodeLocation(const void* address) const;

  // Keeps a stand-in (another firmware driver's protocol instance, a device)
  // alive as long as the platform; released before the firmware core.
  template <typename T>
  T& Keep(std::shared_ptr<T> object) {
    kept_.push_back(object);
    return *object;
  }

  // Recomputes the CRC32 of the system table and the service tables after a
  // change (e.g. a new configuration-table entry).
  void UpdateTableCrcs();

  // Simulated time since the platform came up, in 100 ns units (the unit of
  // SetTimer); it moves as the boot goes on (EventCore::AdvanceClock).
  std::uint64_t Now() const;
  // The boot phase being run ("start acpi_manager", "ready to boot", ...);
  // "" before the sequencer runs one. Set by the boot sequencer.
  const std::string& Phase() const { return phase_; }
  void SetPhase(std::string phase) { phase_ = std::move(phase); }

 private:
  FaultLog faults_;
  std::vector<std::shared_ptr<void>> kept_;
  std::unique_ptr<PhysicalMemory> memory_;
  std::unique_ptr<EventCore> events_;
  std::unique_ptr<HandleDatabase> handles_;
  std::unique_ptr<VariableStore> variables_;
  std::unique_ptr<ConfigurationTable> config_;
  std::unique_ptr<StatusCodeRecorder> status_codes_;
  std::unique_ptr<HardwareModel> hardware_;
  std::unique_ptr<ImageRegistry> images_;
  std::unique_ptr<ResetRecorder> resets_;
  EFI_SYSTEM_TABLE system_table_{};
  EFI_BOOT_SERVICES boot_services_{};
  EFI_RUNTIME_SERVICES runtime_services_{};
  std::string phase_;
};

// What a service thunk knows about its call: the platform, the service name
// and the calling image (from the thunk's return address). Use as
//   ServiceCall call("FreePages", __builtin_return_address(0));
struct ServiceCall {
  ServiceCall(const char* service, const void* return_address);
  Platform& platform;
  const char* service;
  // The image's name as the image registry holds it (lives as the platform).
  const std::string& caller;
  // Records a platform fault for this call.
  void Fault(std::string message) const;
  // Records a TPL warning when the call is made above `limit`, the highest
  // TPL the UEFI specification's TPL restrictions allow for the service.
  void CheckTpl(EFI_TPL limit) const;
  // Whether the service may read or write `size` bytes at `pointer`, the
  // caller's argument `name`: not null and memory the caller may hand over
  // (PhysicalMemory::Accessible). Records a fault naming the argument when
  // not, so that the service can refuse the call instead of crashing.
  bool Usable(const void* pointer, std::size_t size, const char* name) const;
  // The image on whose behalf the caller made this call: the image whose
  // entry point or notification function the core is running
  // (ImageRegistry::RunningImage; northbridge_init when its entry point called
  // acpi_manager's protocol, which called this service), or the caller itself
  // when the core runs no image (the host called in). Constant time: no
  // stack walk.
  const std::string& Requester() const;
};

}  // namespace dxesim

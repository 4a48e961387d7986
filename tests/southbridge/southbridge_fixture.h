// A platform with the PCH's chipset devices and an LPC bridge, on which a
// test sets up the board (variables, stand-ins) and then starts the real
// southbridge_init image, calls its protocols and signals the boot phases.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dxesim/chipset.h"
#include "dxesim/hardware.h"
#include "platform_fixture.h"
#include "uefi/hob.h"
#include "uefi/protocols/legacy_8259.h"
#include "uefi/protocols/pci_io.h"
#include "uefi/protocols/watchdog_timer_arch.h"

namespace southbridge_testing {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint16_t kLpSeriesLpc = 0x9D4E;
inline constexpr std::uint16_t kHSeriesLpc = 0xA2C8;
inline constexpr std::uint64_t kSidebandCodeRegister = 0xFDCF0200;
inline constexpr std::size_t kSetupSize = 4219;
inline constexpr std::size_t kSetupRecordSize = 1889;

// One PCI function as the PCI bus driver presents it: GetLocation and
// configuration reads from the hardware model. Install it on a handle of its
// own with Install().
class FakePciIo {
 public:
  FakePciIo(std::uint8_t bus, std::uint8_t device, std::uint8_t function);
  EFI_PCI_IO_PROTOCOL* protocol() { return &instance_.protocol; }
  EFI_HANDLE Install(dxesim::Platform& platform);

 private:
  struct Instance {
    EFI_PCI_IO_PROTOCOL protocol;
    FakePciIo* self;
  };
  static EFI_STATUS EFIAPI GetLocation(EFI_PCI_IO_PROTOCOL* This, UINTN* Segment, UINTN* Bus, UINTN* Device,
                                       UINTN* Function);
  static EFI_STATUS EFIAPI ConfigRead(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                      UINTN Count, VOID* Buffer);
  Instance instance_{};
  std::uint8_t bus_, device_, function_;
  EFI_HANDLE handle_ = nullptr;
};

class SouthbridgeTest : public dxesim::testing::PlatformTest {
 protected:
  void SetUp() override;
  // Ends the current platform (expecting no faults on it) and sets up a new
  // one, for tests that loop over cases.
  void FreshPlatform();

  // --- Board, before Start() ---------------------------------------------------
  void SetLpcDeviceId(std::uint16_t id);
  void SetBootMode(EFI_BOOT_MODE mode) { boot_mode_ = mode; }
  // "Setup" of `size` bytes, zero but for `bytes` (offset -> value).
  void SetSetup(const std::map<std::size_t, std::uint8_t>& bytes, std::size_t size = kSetupSize);
  void SetVariable(const std::u16string& name, const EFI_GUID& guid, UINT32 attributes, Bytes data);
  std::optional<Bytes> Variable(const std::u16string& name, const EFI_GUID& guid);

  // --- Driver -----------------------------------------------------------------------
  // Installs the HOB list and starts southbridge_init; its status.
  EFI_STATUS Start();
  EFI_LEGACY_8259_PROTOCOL* Legacy8259();
  EFI_WATCHDOG_TIMER_ARCH_PROTOCOL* Watchdog();
  // The driver's start-up setup record (its 1889-byte pool buffer).
  const std::uint8_t* SetupRecord();
  EFI_BOOT_MODE PhitBootMode();
  // Signals a boot-phase group; ExitBootServices ends boot services.
  void SignalGroup(const EFI_GUID& group);
  void ExitBootServices();

  // --- Hardware ---------------------------------------------------------------------
  dxesim::HardwareModel& hw() { return platform().hardware(); }
  dxesim::Chipset& chipset() { return *chipset_; }
  // Port writes of the driver since the trace was last cleared: (port, value).
  std::vector<std::pair<std::uint16_t, std::uint32_t>> DriverPortWrites();
  // Protocols the driver installed: how many instances of this one.
  std::size_t DriverInstalls(const EFI_GUID& protocol);

 private:
  dxesim::Chipset* chipset_ = nullptr;
  EFI_BOOT_MODE boot_mode_ = 0;
  void* phit_ = nullptr;
};

}  // namespace southbridge_testing

/*
 * Drives the southbridge_init image on a simulated platform and reads back what it left there.
 * SetUp builds the chipset and LPC bridge; a test then adjusts device id, boot mode and variables,
 * and Start() turns the boot mode into a HOB list before it loads and starts the image. The port
 * trace, the allocations and the protocol installs are filtered by the image's name, so other
 * activity stays out of the results. PhitBootMode() reads through the pointer that Start() saves,
 * so it must come after it. FakePciIo answers PCI I/O calls from the same hardware model.
 */
#include "southbridge_fixture.h"

#include "dxesim/events.h"
#include "dxesim/handles.h"
#include "dxesim/hob_builder.h"
#include "dxesim/images.h"
#include "dxesim/memory.h"
#include "dxesim/variables.h"
#include "support/setup_variable.h"
#include "uefi/hob.h"

namespace southbridge_testing {

FakePciIo::FakePciIo(std::uint8_t bus, std::uint8_t device, std::uint8_t function)
    : bus_(bus), device_(device), function_(function) {
  instance_.protocol.GetLocation = GetLocation;
  instance_.protocol.Pci.Read = ConfigRead;
  // The static callbacks receive only This, so they find the object through this pointer. A copied
  // FakePciIo would still lead back to the original.
  instance_.self = this;
}

EFI_HANDLE FakePciIo::Install(dxesim::Platform& platform) {
  platform.handles().Install(&handle_, EFI_PCI_IO_PROTOCOL_GUID, protocol(), "platform");
  return handle_;
}

EFI_STATUS EFIAPI FakePciIo::GetLocation(EFI_PCI_IO_PROTOCOL* This, UINTN* Segment, UINTN* Bus, UINTN* Device,
                                         UINTN* Function) {
  // Works only while protocol is the first member of Instance, so that both share one address.
  FakePciIo* self = reinterpret_cast<Instance*>(This)->self;
  *Segment = 0;
  *Bus = self->bus_;
  *Device = self->device_;
  *Function = self->function_;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakePciIo::ConfigRead(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                        UINTN Count, VOID* Buffer) {
  FakePciIo* self = reinterpret_cast<Instance*>(This)->self;
  // The low two bits of Width are the log2 of the access size: width 2 with Count 3 reads 12
  // bytes.
  unsigned size = 1u << (Width & 3);
  auto* out = static_cast<std::uint8_t*>(Buffer);
  dxesim::PciFunction* f =
      dxesim::Platform::Current().hardware().FindPciFunction(self->bus_, self->device_, self->function_);
  // An absent function reads as all ones, as on a real PCI bus.
  for (UINTN i = 0; i < Count * size; ++i) out[i] = f != nullptr ? f->Byte(std::uint16_t(Offset + i)) : 0xFF;
  return EFI_SUCCESS;
}

void SouthbridgeTest::SetUp() {
  PlatformTest::SetUp();
  // Needed because FreshPlatform() runs SetUp on the same object, where the previous case's mode
  // would otherwise remain.
  boot_mode_ = BOOT_WITH_FULL_CONFIGURATION;
  chipset_ = &dxesim::AttachChipset(platform(), {{kSidebandCodeRegister, 0x90000000}});
  SetLpcDeviceId(kLpSeriesLpc);
}

void SouthbridgeTest::FreshPlatform() {
  // Has to precede the reset, which discards the platform together with its fault list.
  EXPECT_TRUE(platform().faults().empty()) << "platform faults:\n" << platform().faults().Describe();
  platform_.reset();
  SetUp();
}

void SouthbridgeTest::SetLpcDeviceId(std::uint16_t id) {
  hw().AddPciFunction(0, 31, 0).SetIds(0x8086, id).SetByte(0x08, 0x21);
}

void SouthbridgeTest::SetSetup(const std::map<std::size_t, std::uint8_t>& bytes, std::size_t size) {
  Bytes data(size, 0);
  // at() throws for an offset beyond size instead of writing past the buffer.
  for (auto [offset, value] : bytes) data.at(offset) = value;
  SetVariable(u"Setup", support::SETUP_VARIABLE_GUID,
              EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, data);
}

void SouthbridgeTest::SetVariable(const std::u16string& name, const EFI_GUID& guid, UINT32 attributes, Bytes data) {
  platform().variables().Set({name, guid, attributes, std::move(data)});
}

std::optional<Bytes> SouthbridgeTest::Variable(const std::u16string& name, const EFI_GUID& guid) {
  auto v = platform().variables().Get(name, guid);
  if (!v) return std::nullopt;
  return v->data;
}

EFI_STATUS SouthbridgeTest::Start() {
  dxesim::HobListBuilder hobs;
  hobs.SetBootMode(boot_mode_);
  phit_ = dxesim::InstallHobList(platform(), hobs);
  int index = platform().images().LoadByName("southbridge_init");
  EXPECT_GE(index, 0);
  // ASSERT_GE cannot be used in a function that returns a value, hence EXPECT_GE and this explicit
  // return.
  if (index < 0) return EFI_LOAD_ERROR;
  return platform().images().Start(index);
}

EFI_LEGACY_8259_PROTOCOL* SouthbridgeTest::Legacy8259() {
  return static_cast<EFI_LEGACY_8259_PROTOCOL*>(platform().handles().Locate(EFI_LEGACY_8259_PROTOCOL_GUID));
}

EFI_WATCHDOG_TIMER_ARCH_PROTOCOL* SouthbridgeTest::Watchdog() {
  return static_cast<EFI_WATCHDOG_TIMER_ARCH_PROTOCOL*>(
      platform().handles().Locate(EFI_WATCHDOG_TIMER_ARCH_PROTOCOL_GUID));
}

const std::uint8_t* SouthbridgeTest::SetupRecord() {
  for (const auto& a : platform().memory().Outstanding()) {
    if (a.owner == "southbridge_init" && a.pool && a.size == kSetupRecordSize)
      return reinterpret_cast<const std::uint8_t*>(a.address);
  }
  return nullptr;
}

EFI_BOOT_MODE SouthbridgeTest::PhitBootMode() {
  return static_cast<const EFI_HOB_HANDOFF_INFO_TABLE*>(phit_)->BootMode;
}

void SouthbridgeTest::SignalGroup(const EFI_GUID& group) { platform().events().SignalGroup(group); }

void SouthbridgeTest::ExitBootServices() {
  // The map key is fetched within the call, so no allocation can come between and make it stale.
  ASSERT_EQ(platform().events().ExitBootServices(nullptr, platform().memory().MapKey()), EFI_SUCCESS);
}

std::vector<std::pair<std::uint16_t, std::uint32_t>> SouthbridgeTest::DriverPortWrites() {
  std::vector<std::pair<std::uint16_t, std::uint32_t>> writes;
  for (const dxesim::PortAccess& a : hw().PortTrace()) {
    // Leaves out PCI configuration accesses: 0xCF8 and the four data ports, for example 0xCFE & ~3
    // = 0xCFC.
    if (a.write && a.image == "southbridge_init" && a.port != 0xCF8 && (a.port & ~3) != 0xCFC)
      writes.emplace_back(a.port, a.value);
  }
  return writes;
}

std::size_t SouthbridgeTest::DriverInstalls(const EFI_GUID& protocol) {
  std::size_t n = 0;
  for (const auto& install : platform().handles().Installs())
    n += install.protocol == protocol && install.owner == "southbridge_init" && !install.removed;
  return n;
}

}  // namespace southbridge_testing

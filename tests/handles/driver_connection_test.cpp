// The image model the chipset drivers rely on: an image's loaded-image
// protocol names its parent, its firmware volume and its file there;
// ConnectController asks the drivers in the UEFI order (the caller's list,
// the bus-specific override, then by Version) and LocateDevicePath finds a
// device by the leading part of a path.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dxesim/handles.h"
#include "dxesim/images.h"
#include "platform_fixture.h"
#include "uefi/device_path.h"
#include "uefi/protocols/bus_specific_driver_override.h"
#include "uefi/protocols/driver_binding.h"
#include "uefi/protocols/loaded_image.h"

namespace dxesim::testing {
namespace {

constexpr EFI_GUID kControllerProtocol = MakeGuid("7A1B2C3D-0009-4000-8000-000000000009");

std::vector<std::string>* gLog = nullptr;

// A driver binding the test plays: its name, whether it supports the
// controller, and the calls it saw.
struct TestDriver {
  EFI_DRIVER_BINDING_PROTOCOL binding;
  const char* name;
  bool supports;
};

TestDriver* Self(EFI_DRIVER_BINDING_PROTOCOL* This) { return reinterpret_cast<TestDriver*>(This); }

EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*) {
  gLog->push_back(std::string("supported ") + Self(This)->name);
  return Self(This)->supports ? EFI_SUCCESS : EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*) {
  gLog->push_back(std::string("start ") + Self(This)->name);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, UINTN, EFI_HANDLE*) { return EFI_SUCCESS; }

// The bus driver's override: hands out the drivers it names, in order.
struct TestOverride {
  EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL protocol;
  std::vector<EFI_HANDLE> drivers;
};
EFI_STATUS EFIAPI GetDriver(EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL* This, EFI_HANDLE* Driver) {
  auto* self = reinterpret_cast<TestOverride*>(This);
  auto next = self->drivers.begin();
  if (*Driver != nullptr) {
    next = std::find(self->drivers.begin(), self->drivers.end(), *Driver);
    if (next == self->drivers.end()) return EFI_INVALID_PARAMETER;
    ++next;
  }
  if (next == self->drivers.end()) return EFI_NOT_FOUND;
  *Driver = *next;
  return EFI_SUCCESS;
}

class DriverConnectionTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    gLog = &log_;
  }
  void TearDown() override {
    gLog = nullptr;
    PlatformTest::TearDown();
  }
  // Installs a driver binding on a handle of its own, which is also its image handle.
  EFI_HANDLE Install(TestDriver& driver) {
    EFI_HANDLE handle = nullptr;
    EXPECT_EQ(bs()->InstallProtocolInterface(&handle, &EFI_DRIVER_BINDING_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                             &driver.binding),
              EFI_SUCCESS);
    driver.binding.ImageHandle = handle;
    driver.binding.DriverBindingHandle = handle;
    return handle;
  }
  std::vector<std::string> log_;
};

TestDriver Driver(const char* name, UINT32 version, bool supports = true) {
  return {{Supported, Start, Stop, version, nullptr, nullptr}, name, supports};
}

TEST_F(DriverConnectionTest, ConnectControllerAsksTheDriversInTheUefiOrder) {
  TestDriver a = Driver("A", 0x30), b = Driver("B", 0x10), c = Driver("C", 0x20), d = Driver("D", 0x40, false);
  for (TestDriver* driver : {&a, &b, &c, &d}) Install(*driver);
  int controller_interface = 0;
  EFI_HANDLE controller = nullptr;
  ASSERT_EQ(bs()->InstallProtocolInterface(&controller, &kControllerProtocol, EFI_NATIVE_INTERFACE,
                                           &controller_interface),
            EFI_SUCCESS);
  TestOverride override{{GetDriver}, {b.binding.ImageHandle}};
  ASSERT_EQ(bs()->InstallProtocolInterface(&controller, &EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL_GUID,
                                           EFI_NATIVE_INTERFACE, &override.protocol),
            EFI_SUCCESS);

  // The caller's list (C), the bus driver's (B), then by Version (D, A);
  // each driver once, and Start only where Supported agrees.
  EFI_HANDLE context[] = {c.binding.ImageHandle, nullptr};
  EXPECT_EQ(bs()->ConnectController(controller, context, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(log_, (std::vector<std::string>{"supported C", "start C", "supported B", "start B", "supported D",
                                            "supported A", "start A"}));
  // Without a list, the override still comes first.
  log_.clear();
  EXPECT_EQ(bs()->ConnectController(controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(log_.front(), "supported B");

  // No driver that supports it: EFI_NOT_FOUND.
  for (TestDriver* driver : {&a, &b, &c}) driver->supports = false;
  EXPECT_EQ(bs()->ConnectController(controller, nullptr, nullptr, FALSE), EFI_NOT_FOUND);
  EXPECT_EQ(bs()->ConnectController(reinterpret_cast<EFI_HANDLE>(0x1234), nullptr, nullptr, FALSE),
            EFI_INVALID_PARAMETER);
  ExpectOneFault("ConnectController");
}

// A device path of PCI nodes under the volume-style root: two bytes of
// function and device per node.
std::vector<std::uint8_t> Path(std::initializer_list<std::pair<UINT8, UINT8>> pci) {
  std::vector<std::uint8_t> bytes;
  for (auto [device, function] : pci) {
    const PCI_DEVICE_PATH node{{HARDWARE_DEVICE_PATH, HW_PCI_DP, {sizeof(PCI_DEVICE_PATH), 0}}, function, device};
    const auto* b = reinterpret_cast<const std::uint8_t*>(&node);
    bytes.insert(bytes.end(), b, b + sizeof(node));
  }
  const EFI_END_DEVICE_PATH end{{END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_END_DEVICE_PATH), 0}}};
  const auto* b = reinterpret_cast<const std::uint8_t*>(&end);
  bytes.insert(bytes.end(), b, b + sizeof(end));
  return bytes;
}

TEST_F(DriverConnectionTest, LocateDevicePathFindsTheLongestLeadingDevice) {
  std::vector<std::uint8_t> bridge = Path({{0x1C, 0}}), device = Path({{0x1C, 0}, {0x00, 0}});
  std::vector<std::uint8_t> other = Path({{0x1F, 2}});
  int interface = 0;
  std::vector<EFI_HANDLE> handles;
  for (auto* path : {&bridge, &device, &other}) {
    EFI_HANDLE handle = nullptr;
    ASSERT_EQ(bs()->InstallMultipleProtocolInterfaces(&handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, path->data(),
                                                      &kControllerProtocol, &interface, nullptr),
              EFI_SUCCESS);
    handles.push_back(handle);
  }
  // Bridge, device, then a function below the device: the device is the
  // longest match, and the path left over is that last node.
  std::vector<std::uint8_t> wanted = Path({{0x1C, 0}, {0x00, 0}, {0x03, 1}});
  auto* path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(wanted.data());
  EFI_HANDLE found = nullptr;
  ASSERT_EQ(bs()->LocateDevicePath(&kControllerProtocol, &path, &found), EFI_SUCCESS);
  EXPECT_EQ(found, handles[1]);
  EXPECT_EQ(reinterpret_cast<std::uint8_t*>(path), wanted.data() + 2 * sizeof(PCI_DEVICE_PATH));
  // An exact path leaves only its end node.
  path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(bridge.data());
  ASSERT_EQ(bs()->LocateDevicePath(&kControllerProtocol, &path, &found), EFI_SUCCESS);
  EXPECT_EQ(found, handles[0]);
  EXPECT_EQ(path->Type, END_DEVICE_PATH_TYPE);
  // Nothing leads it, or the handles lack the protocol.
  std::vector<std::uint8_t> elsewhere = Path({{0x02, 0}});
  path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(elsewhere.data());
  EXPECT_EQ(bs()->LocateDevicePath(&kControllerProtocol, &path, &found), EFI_NOT_FOUND);
  path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(wanted.data());
  EXPECT_EQ(bs()->LocateDevicePath(&EFI_DRIVER_BINDING_PROTOCOL_GUID, &path, &found), EFI_NOT_FOUND);
}

TEST_F(DriverConnectionTest, AnImageNamesItsParentItsFirmwareVolumeAndItsFile) {
  const int index = platform().images().Load(std::filesystem::path(DXESIM_IMAGE_DIR) / "support_probe.so");
  ASSERT_GE(index, 0) << platform().faults().Describe();
  void* interface = nullptr;
  ASSERT_EQ(bs()->HandleProtocol(platform().images().image(index).handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &interface),
            EFI_SUCCESS);
  const auto* loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(interface);
  // The parent is the firmware core's image.
  void* parent = nullptr;
  EXPECT_EQ(bs()->HandleProtocol(loaded->ParentHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &parent), EFI_SUCCESS);
  // The file: a firmware-volume file node with the image's file name, then the end.
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH file;
  std::memcpy(&file, loaded->FilePath, sizeof(file));
  EXPECT_EQ(file.Header.Type, MEDIA_DEVICE_PATH);
  EXPECT_EQ(file.Header.SubType, MEDIA_PIWG_FW_FILE_DP);
  EXPECT_EQ(file.FvFileName, ImageRegistry::FileNameOf("support_probe"));
  const auto* end = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(
      reinterpret_cast<const std::uint8_t*>(loaded->FilePath) + sizeof(file));
  EXPECT_EQ(end->Type, END_DEVICE_PATH_TYPE);
  // The device: the firmware volume, whose device path and the file path
  // make the image's full path, which LocateDevicePath takes apart again.
  void* volume_path = nullptr;
  ASSERT_EQ(bs()->HandleProtocol(loaded->DeviceHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &volume_path), EFI_SUCCESS);
  MEDIA_FW_VOL_DEVICE_PATH volume;
  std::memcpy(&volume, volume_path, sizeof(volume));
  EXPECT_EQ(volume.Header.SubType, MEDIA_PIWG_FW_VOL_DP);
  EXPECT_EQ(volume.FvName, ImageRegistry::kVolumeName);
  std::vector<std::uint8_t> full(sizeof(volume) + sizeof(file) + sizeof(EFI_END_DEVICE_PATH));
  std::memcpy(full.data(), &volume, sizeof(volume));
  std::memcpy(full.data() + sizeof(volume), loaded->FilePath, sizeof(file) + sizeof(EFI_END_DEVICE_PATH));
  auto* path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(full.data());
  EFI_HANDLE device = nullptr;
  ASSERT_EQ(bs()->LocateDevicePath(&EFI_DEVICE_PATH_PROTOCOL_GUID, &path, &device), EFI_SUCCESS);
  EXPECT_EQ(device, loaded->DeviceHandle);
  EXPECT_EQ(std::memcmp(path, loaded->FilePath, sizeof(file)), 0);
  // A second image has the same parent and volume and a file of its own.
  const int second = platform().images().Load(std::filesystem::path(DXESIM_IMAGE_DIR) / "state_probe_a.so");
  ASSERT_GE(second, 0);
  EXPECT_EQ(platform().images().image(second).loaded_image.ParentHandle, loaded->ParentHandle);
  EXPECT_EQ(platform().images().image(second).loaded_image.DeviceHandle, loaded->DeviceHandle);
  EXPECT_NE(platform().images().image(second).file_name, ImageRegistry::FileNameOf("support_probe"));
}

}  // namespace
}  // namespace dxesim::testing

// An image whose entry point fails is unloaded: what it left registered is
// a fault naming it when it would be called or read, and acpi_manager
// leaves nothing behind whichever of its allocations fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "../images/failing_probe.h"
#include "dxesim/board.h"
#include "dxesim/boot.h"
#include "dxesim/config_table.h"
#include "dxesim/events.h"
#include "dxesim/images.h"
#include "dxesim/memory.h"
#include "platform_fixture.h"
#include "uefi/event_groups.h"
#include "uefi/protocols/loaded_image.h"

namespace dxesim {
namespace {

using ::testing::HasSubstr;

class FailedStartTest : public testing::PlatformTest {};

TEST_F(FailedStartTest, WhatAnUnloadedImageLeftBehindIsAFaultNamingIt) {
  ImageRegistry& images = platform().images();
  const int index = images.Load(std::filesystem::path(DXESIM_IMAGE_DIR) / "failing_probe.so");
  ASSERT_GE(index, 0) << platform().faults().Describe();
  EXPECT_EQ(images.Start(index), EFI_DEVICE_ERROR);
  EXPECT_TRUE(images.image(index).unloaded);
  void* loaded = nullptr;
  EXPECT_EQ(bs()->HandleProtocol(images.image(index).handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &loaded),
            EFI_INVALID_PARAMETER);  // the image handle went with its last protocol
  TakeFaults();

  struct Case {
    const char* what;
    std::function<void()> read;
    const char* service;
  };
  const Case cases[] = {
      {"ready-to-boot notification", [&] { platform().events().SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT); },
       "EventNotify"},
      {"protocol notification",
       [&] {
         static int watched = 0;
         EFI_HANDLE handle = nullptr;
         ASSERT_EQ(bs()->InstallProtocolInterface(&handle, &FAILING_PROBE_WATCHED_GUID, EFI_NATIVE_INTERFACE,
                                                  &watched),
                   EFI_SUCCESS);
       },
       "EventNotify"},
      {"protocol interface",
       [&] {
         void* probe = nullptr;
         EXPECT_EQ(bs()->LocateProtocol(&FAILING_PROBE_PROTOCOL_GUID, nullptr, &probe), EFI_NOT_FOUND);
       },
       "InterfaceRead"},
      {"configuration-table entry", [&] { EXPECT_EQ(platform().config().Find(FAILING_PROBE_TABLE_GUID), nullptr); },
       "ConfigurationTableRead"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.read();
    const std::vector<Fault> faults = TakeFaults();
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].image, "failing_probe");
    EXPECT_EQ(faults[0].service, c.service);
    EXPECT_THAT(faults[0].message, HasSubstr("unloaded when its start failed"));
  }
}

// Fails each allocation of acpi_manager's start in turn: every failed start
// leaves no event, protocol or table pointing into the unloaded image, and
// the boot goes on without a fault.
TEST(AcpiManagerFailedStart, LeavesNothingOfTheImageBehind) {
  const Board board = LoadBoard(std::filesystem::path(DXESIM_SOURCE_DIR) / "boards" / "default");
  BootOptions options;
  options.order = {"acpi_manager"};
  options.exit_boot_services = false;
  auto boot = [&](unsigned fail_at, std::uint64_t* allocations) {
    Platform platform;
    BootOptions with_board = options;
    ApplyBoard(platform, board, &with_board);
    const std::uint64_t before = platform.memory().AllocationsCounted();
    if (fail_at != 0) platform.memory().FailNthAllocation(fail_at);
    const BootOutcome outcome = RunBoot(platform, with_board);
    EXPECT_TRUE(platform.faults().empty()) << "allocation " << fail_at << " failed:\n" << platform.faults().Describe();
    if (allocations != nullptr) *allocations = platform.memory().AllocationsCounted() - before;
    return outcome.images.at(0).status;
  };
  std::uint64_t allocations = 0;
  ASSERT_EQ(boot(0, &allocations), EFI_SUCCESS);
  unsigned failed_starts = 0;
  for (unsigned n = 1; n <= allocations; ++n) failed_starts += EFI_ERROR(boot(n, nullptr)) ? 1 : 0;
  EXPECT_GT(failed_starts, 10u);
}

}  // namespace
}  // namespace dxesim

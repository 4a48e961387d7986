// The boot sequencer on a real board: the three images start in the chosen
// order, the boot phases follow, and a reset ends the boot where it happens.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "dxesim/board.h"
#include "dxesim/boot.h"
#include "dxesim/events.h"
#include "dxesim/handles.h"
#include "dxesim/images.h"
#include "dxesim/memory.h"
#include "dxesim/reset.h"
#include "platform_fixture.h"
#include "uefi/event_groups.h"
#include "uefi/protocols/firmware_volume2.h"

namespace dxesim {
namespace {

// Runs RunBoot on a platform set up from the default board in the source tree. Tests change
// options_ or register events first, since RunBoot goes through the whole boot in one call.
class BootSequencerTest : public testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    board_ = LoadBoard(std::filesystem::path(DXESIM_SOURCE_DIR) / "boards" / "default");
    // Also fills options_ from the board, so a test's own changes have to come after SetUp.
    ApplyBoard(platform(), board_, &options_);
  }
  Board board_;
  BootOptions options_;
};

// Turns literals into the vector of strings that outcome.phases is compared with.
std::vector<std::string> Expected(std::initializer_list<const char*> phases) { return {phases.begin(), phases.end()}; }

TEST_F(BootSequencerTest, StartsTheImagesThenSignalsTheBootPhases) {
  BootOutcome outcome = RunBoot(platform(), options_);
  EXPECT_TRUE(outcome.succeeded);
  EXPECT_FALSE(outcome.reset);
  // The default board's PCI bus driver enumerates once the images have started.
  EXPECT_EQ(outcome.phases, Expected({"start acpi_manager", "start southbridge_init", "start northbridge_init",
                                      "late firmware drivers", "late firmware drivers", "end of DXE", "ready to boot",
                                      "exit boot services"}));
  for (const ImageOutcome& image : outcome.images) EXPECT_EQ(image.status, EFI_SUCCESS) << image.name;
  EXPECT_TRUE(platform().events().BootServicesExited());
}

TEST_F(BootSequencerTest, TheImagesComeFromTheBoardsFirmwareVolume) {
  RunBoot(platform(), options_);
  for (const LoadedImage& image : platform().images().images()) {
    SCOPED_TRACE(image.name);
    EXPECT_EQ(image.loaded_image.DeviceHandle, platform().images().VolumeHandle());
    EXPECT_EQ(image.loaded_image.ParentHandle, platform().images().CoreHandle());
  }
  // The volume handle is the board's EFI_FIRMWARE_VOLUME2_PROTOCOL handle.
  const std::vector<EFI_HANDLE> volumes = platform().handles().HandlesWith(EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID);
  // Fatal, because front() on an empty vector is undefined.
  ASSERT_FALSE(volumes.empty());
  EXPECT_EQ(volumes.front(), platform().images().VolumeHandle());
  TakeFaults();  // boot services have ended; nothing here is about them
}

TEST_F(BootSequencerTest, LegacyBootIsSignalledWhenAsked) {
  options_.legacy_boot = true;
  BootOutcome outcome = RunBoot(platform(), options_);
  // The size is unsigned, so subtracting 2 from a shorter list would wrap round. Legacy boot is
  // expected just before the last phase, exit boot services.
  ASSERT_GE(outcome.phases.size(), 2u);
  EXPECT_EQ(outcome.phases[outcome.phases.size() - 2], "legacy boot");
}

TEST_F(BootSequencerTest, LateFirmwareDriversComeAfterEveryImageStarted) {
  // Starts as false so that the test also fails if the hook is never called. The hook sets it to
  // true and then clears it for an image that has not started.
  bool all_started_first = false;
  options_.after_start.push_back([&](Platform& p) {
    all_started_first = true;
    for (const LoadedImage& image : p.images().images()) all_started_first &= image.started;
  });
  RunBoot(platform(), options_);
  EXPECT_TRUE(all_started_first);
}

// Writes the name of the phase in which the event fires to the string given as context. The
// platform comes from Platform::Current(), as the callback has no argument for it.
VOID EFIAPI NotePhase(EFI_EVENT, VOID* context) { *static_cast<std::string*>(context) = Platform::Current().Phase(); }

TEST_F(BootSequencerTest, EachPhaseTakesTheBoardsTimeAndTimersArmedInTheBootFire) {
  options_.timing.end_of_dxe_us = 300000;  // a board's own figure
  std::string fired_in;
  EFI_EVENT timer = nullptr;
  options_.after_start.push_back([&](Platform& p) {
    ASSERT_EQ(p.BootServices()->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NotePhase, &fired_in, &timer),
              EFI_SUCCESS);
    // 200 ms: past the late drivers' 150 ms, inside end of DXE.
    ASSERT_EQ(p.BootServices()->SetTimer(timer, TimerRelative, 2'000'000), EFI_SUCCESS);
  });
  BootOutcome outcome = RunBoot(platform(), options_);
  EXPECT_TRUE(outcome.succeeded) << platform().faults().Describe();
  EXPECT_EQ(fired_in, "end of DXE");

  std::map<std::string, std::uint64_t> took;  // microseconds
  // Zero also requires the first phase to begin at time 0.
  std::uint64_t previous_end = 0;
  for (const PhaseTime& p : outcome.phase_times) {
    EXPECT_EQ(p.start, previous_end) << p.phase;  // phases follow each other
    previous_end = p.end;
    // Phase times are in units of 100 ns, so 3,000,000 units become 300,000 microseconds. A phase
    // name that occurs twice keeps its last duration.
    took[p.phase] = (p.end - p.start) / 10;
  }
  EXPECT_EQ(took["load acpi_manager"], options_.timing.load_image_us);
  // A lower bound, which leaves room for time that the image's own code takes while it starts.
  EXPECT_GE(took["start southbridge_init"], options_.timing.start_image_us);
  EXPECT_EQ(took["late firmware drivers"], options_.timing.late_drivers_us);
  EXPECT_EQ(took["end of DXE"], 300000u);
  EXPECT_EQ(took["ready to boot"], options_.timing.ready_to_boot_us);
  EXPECT_EQ(platform().Phase(), "exit boot services");
  EXPECT_EQ(bs()->CloseEvent(timer), EFI_UNSUPPORTED);  // boot services are over
  TakeFaults();
}

TEST(BoardTiming, TheBoardFileSetsPhaseTimes) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "dxesim-timing-board";
  std::filesystem::create_directories(dir);
  // The temporary stream is destroyed at the end of the statement, which writes and closes the
  // file before LoadBoard reads it.
  std::ofstream(dir / "board.toml") << "[timing]\nready_to_boot_us = 1234\n";
  const Board board = LoadBoard(dir);
  EXPECT_EQ(board.timing.ready_to_boot_us, 1234u);
  // A key missing from the file keeps the default of BoardTiming.
  EXPECT_EQ(board.timing.start_image_us, BoardTiming{}.start_image_us);
  // Opening the file again truncates it. A negative time must be refused and not wrap round to a
  // huge unsigned one.
  std::ofstream(dir / "board.toml") << "[timing]\nready_to_boot_us = -1\n";
  EXPECT_THROW(LoadBoard(dir), std::runtime_error);
  std::filesystem::remove_all(dir);
}

// Event callback that resets the machine. The context must be the runtime services table.
VOID EFIAPI ResetNow(EFI_EVENT, VOID* context) {
  auto* rt = static_cast<EFI_RUNTIME_SERVICES*>(context);
  rt->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
}

TEST_F(BootSequencerTest, AResetEndsTheBootInItsPhase) {
  EFI_EVENT event = nullptr;
  // Membership in the ready-to-boot group makes the sequencer's own signal for that phase trigger
  // the reset.
  ASSERT_EQ(bs()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &ResetNow, rt(), &EFI_EVENT_GROUP_READY_TO_BOOT,
                                &event),
            EFI_SUCCESS);
  BootOutcome outcome = RunBoot(platform(), options_);
  EXPECT_TRUE(outcome.reset);
  EXPECT_EQ(outcome.reset_in, "ready to boot");
  EXPECT_EQ(outcome.phases.back(), "ready to boot");
  // The reset cuts the boot short, so exit boot services is not reached.
  EXPECT_FALSE(platform().events().BootServicesExited());
  ASSERT_EQ(platform().resets().Resets().size(), 1u);
  EXPECT_EQ(platform().resets().Resets()[0].type, EfiResetCold);
}

TEST_F(BootSequencerTest, AResetWhileAnImageIsLoadedEndsTheBootInItsLoad) {
  // As an image started earlier would: a notification on every new loaded
  // image that resets the machine.
  EFI_EVENT event = nullptr;
  ASSERT_EQ(bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &ResetNow, rt(), &event), EFI_SUCCESS);
  void* registration = nullptr;
  // The event is signalled when a loaded image protocol is installed, which happens during the
  // load and before the image is started. The first image therefore already triggers the reset.
  ASSERT_EQ(bs()->RegisterProtocolNotify(&EFI_LOADED_IMAGE_PROTOCOL_GUID, event, &registration), EFI_SUCCESS);
  BootOutcome outcome = RunBoot(platform(), options_);
  EXPECT_TRUE(outcome.reset);
  EXPECT_EQ(outcome.reset_in, "load acpi_manager");
  EXPECT_EQ(outcome.phases, Expected({"load acpi_manager"}));
  // The images after the first one are not tried, so they have no outcome.
  ASSERT_EQ(outcome.images.size(), 1u);
  EXPECT_FALSE(outcome.images[0].started);
  EXPECT_TRUE(outcome.succeeded) << "a reset is a way for a boot to end";
  EXPECT_EQ(platform().resets().Resets().size(), 1u);
}

TEST_F(BootSequencerTest, AnImageThatCannotBeLoadedIsAFault) {
  // The first image is a real one, which shows that the failed load is recorded next to a good
  // one.
  options_.order = {"acpi_manager", "no_such_driver"};
  BootOutcome outcome = RunBoot(platform(), options_);
  EXPECT_FALSE(outcome.succeeded);
  ASSERT_EQ(outcome.images.size(), 2u);
  EXPECT_FALSE(outcome.images[1].loaded);
  ExpectOneFault("LoadImage");
}

}  // namespace
}  // namespace dxesim

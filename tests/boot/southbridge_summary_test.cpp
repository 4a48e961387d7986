// What `dxesim boot` shows of the south bridge on the default board: the
// chipset as programmed, "SetupPlatformData", the option state, the S3 boot
// script in order, the SMI and message at ready to boot, the NHLT address in
// the platform NVS area and the warm-reset marker consumed; and with
// --s3-resume, the script replayed and every register restored.
#include <cctype>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "boot_run.h"

namespace {

using namespace boot_testing;

// Boots the simulator and checks the JSON summary each run leaves behind. The fixture's tests
// share one boot, made with a resume added: the suite set-up stores it in run_, SetUp stops a test
// whose boot failed, S() hands out the summary and Find picks an entry from one of its lists. The
// plain tests after them each start their own boot, because they need another driver order, a hang
// at a chosen phase or a run without the resume.
class SouthbridgeSummary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { run_ = new BootRun(RunDxesimBoot("southbridge", "--s3-resume")); }
  static void TearDownTestSuite() { delete run_; }
  // A failed ASSERT here keeps the test body from running, so the bodies can index the summary
  // without checking the boot again.
  void SetUp() override {
    ASSERT_EQ(run_->exit_status, 0) << run_->output;
    ASSERT_TRUE(run_->summary.is_object());
  }
  // The const reference keeps a lookup from adding a missing key to the summary the tests share;
  // in return, a key read with [] must exist.
  static const json& S() { return run_->summary; }
  static BootRun* run_;
};
BootRun* SouthbridgeSummary::run_ = nullptr;

// Returns the first match, or null when there is none, as a pointer into `list`, which must
// therefore outlive it. Items without the key are skipped before they are indexed, since [] on a
// const object needs the key to be present.
const json* Find(const json& list, const std::string& key, const std::string& value) {
  for (const json& item : list)
    if (item.contains(key) && item[key] == value) return &item;
  return nullptr;
}

TEST_F(SouthbridgeSummary, TheBootScriptHoldsThe8254ThenDevice31InTableOrder) {
  // A PCI address holds the device from bit 16, the function from bit 8 and the register below:
  // 0x001F0404 is device 31, function 4, register 0x04. Counter 0 takes a control word at 0x43 and
  // two data bytes at 0x40; counter 1 takes a control word and one byte at 0x41.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"IO_WRITE", "0x43"},           {"IO_WRITE", "0x40"},           {"IO_WRITE", "0x40"},
      {"IO_WRITE", "0x43"},           {"IO_WRITE", "0x41"},           {"PCI_CONFIG_WRITE", "0x001F0084"},
      {"PCI_CONFIG_WRITE", "0x001F0088"}, {"PCI_CONFIG_WRITE", "0x001F008C"}, {"PCI_CONFIG_WRITE", "0x001F0090"},
      {"PCI_CONFIG_WRITE", "0x001F0410"}, {"PCI_CONFIG_WRITE", "0x001F0414"}, {"PCI_CONFIG_WRITE", "0x001F0420"},
      {"PCI_CONFIG_WRITE", "0x001F043C"}, {"PCI_CONFIG_WRITE", "0x001F0404"}};
  const json& script = S()["s3_boot_script"];
  // Must stop the test on a mismatch, because the loop and the checks on entry 13 index the script
  // by position.
  ASSERT_EQ(script.size(), expected.size()) << script;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(script[i]["opcode"], expected[i].first) << i;
    EXPECT_EQ(script[i]["address"], expected[i].second) << i;
    EXPECT_EQ(script[i]["by"], "southbridge_init") << i;
  }
  // Entry 13 is the last of fourteen. The command register follows the base addresses at 0x10,
  // 0x14 and 0x20, so decoding is enabled only once they are restored. The data is in byte order:
  // "0300" is the 16-bit value 0x0003 that the resume test reads back.
  EXPECT_EQ(script[13]["width"], "Uint16") << "the command register, last";
  EXPECT_EQ(script[13]["data"], "0300");
}

TEST_F(SouthbridgeSummary, TheResumeReplaysTheScriptAndEveryRegisterReadsBack) {
  EXPECT_EQ(S()["phases"].back(), "S3 resume");
  const json& resume = S()["s3_resume"];
  EXPECT_EQ(resume["replayed"], S()["s3_boot_script"].size());
  EXPECT_TRUE(resume["all_restored"].get<bool>()) << resume;
  const json* command = Find(resume["registers"], "target", "PCI 0/31/4 0x04");
  ASSERT_NE(command, nullptr);
  EXPECT_EQ((*command)["after_resume"], "0x0003");
}

TEST_F(SouthbridgeSummary, ReadyToBootRaisesTheSmiAndSendsTheMessage) {
  const json& smis = S()["chipset"]["software_smis"];
  ASSERT_EQ(smis.size(), 1u);
  EXPECT_EQ(smis[0]["value"], "0xBB");
  EXPECT_EQ(smis[0]["by"], "southbridge_init");
  const json& messages = S()["ready_to_boot_messages"];
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["bytes"], "880600005A5A0000") << "\"Setup\" byte 2397 is 1 on this board";
}

TEST_F(SouthbridgeSummary, TheNvsAreaNamesThePublishedNhlt) {
  const json* nhlt = Find(S()["acpi_tables"], "signature", "NHLT");
  ASSERT_NE(nhlt, nullptr);
  EXPECT_TRUE((*nhlt)["in_xsdt"].get<bool>());
  // Both addresses are parsed to numbers, so a difference in padding or letter case does not
  // matter.
  std::uint64_t published = std::stoull((*nhlt)["address"].get<std::string>(), nullptr, 16);
  std::uint64_t in_area = std::stoull(S()["platform_nvs_area"]["nhlt_address"].get<std::string>(), nullptr, 16);
  EXPECT_EQ(in_area, published);
}

TEST_F(SouthbridgeSummary, StartVariablesAndProtocolsAreWhatTheBoardCalledFor) {
  const json* platform_data = Find(S()["variables"], "name", "SetupPlatformData");
  ASSERT_NE(platform_data, nullptr);
  EXPECT_EQ((*platform_data)["data"], "04010000000000010021") << "LP series, sideband code 4, revision 0x21";
  EXPECT_EQ(Find(S()["variables"], "name", "SbWarmResetVar"), nullptr) << "the marker is consumed";
  // A write of size 0 is how UEFI deletes a variable; finding it in the write log shows the marker
  // was removed during this boot and not merely absent.
  const json* deletion = Find(S()["variable_writes"], "name", "SbWarmResetVar");
  ASSERT_NE(deletion, nullptr);
  EXPECT_EQ((*deletion)["size"], 0);
  EXPECT_EQ(S()["hob_boot_mode"], "0x02") << "BOOT_ASSUMING_NO_CONFIGURATION_CHANGES after a warm reset";

  // Counting catches a protocol installed twice, and [] yields 0 for one that was not installed,
  // which the blocked-protocol check relies on.
  std::map<std::string, int> by_southbridge;
  for (const json& p : S()["protocols"])
    if (p["installed_by"] == "southbridge_init") ++by_southbridge[p["protocol"].get<std::string>()];
  EXPECT_EQ(by_southbridge["EFI_LEGACY_8259_PROTOCOL"], 1);
  EXPECT_EQ(by_southbridge["EFI_WATCHDOG_TIMER_ARCH_PROTOCOL"], 1);
  EXPECT_EQ(by_southbridge["EFI_PCI_HOT_PLUG_INIT_PROTOCOL"], 1);
  EXPECT_EQ(by_southbridge["SB_OPTION_STATE_PROTOCOL"], 1);
  EXPECT_EQ(by_southbridge["SB_OPTION_BLOCKED_PROTOCOL"], 0) << "Secure Boot off, \"Setup\" 4203 and 2562 are 1";
  EXPECT_TRUE(S()["faults"].empty()) << S()["faults"];
}

TEST_F(SouthbridgeSummary, TheSataControllersDeviceFlagFollowsItsSetupOption) {
  const json& flags = S()["pci_device_flags"];
  ASSERT_EQ(flags.size(), 1u);
  EXPECT_EQ(flags[0]["device"], "0/23/0");
  EXPECT_EQ(flags[0]["flag"], "0x01") << "gate open, \"Setup\" byte 2562 is 1";
}

TEST_F(SouthbridgeSummary, The8254KeepsItsProgrammingThroughTheResume) {
  const json& pit = S()["chipset"]["pit"];
  ASSERT_EQ(pit.size(), 3u);
  // The 8254 takes a reload of 0 as 65536, its longest count. Counter 1's 0x0012 is 18 and fits
  // the single low byte the script writes.
  EXPECT_EQ(pit[0]["state"], "counter 0: mode 3, low/high byte, binary, reload 0x0000");
  EXPECT_EQ(pit[1]["state"], "counter 1: mode 2, low byte, binary, reload 0x0012");
}

TEST(SouthbridgeBoot, The8259IsProgrammedAtItsBasesWithEveryLineMasked) {
  // The south bridge is put ahead of the ACPI manager, so the NHLT address has to reach the NVS
  // area although the table's publisher starts later.
  BootRun run = RunDxesimBoot("southbridge-8259", "--order southbridge_init,northbridge_init,acpi_manager");
  ASSERT_EQ(run.exit_status, 0) << run.output;
  for (const auto& [controller, base] : {std::pair{"pic_master", "0x58"}, std::pair{"pic_slave", "0x70"}}) {
    const json& pic = run.summary["chipset"][controller];
    // Each 8259 has eight lines, so the bases give vectors 0x58-0x5F and 0x70-0x77, and a mask of
    // 0xFF blocks all eight.
    EXPECT_TRUE(pic["initialised"].get<bool>()) << controller;
    EXPECT_EQ(pic["vector_base"], base) << controller;
    EXPECT_EQ(pic["mask"], "0xFF") << controller;
  }
  EXPECT_EQ(run.summary["chipset"]["elcr"], "0x0000");
  EXPECT_NE(run.summary["platform_nvs_area"]["nhlt_address"], "0x0000000000000000")
      << "the south bridge started before the ACPI manager";
}

}  // namespace

namespace {

using namespace boot_testing;

TEST(SouthbridgeWatchdog, TheBootManagersWatchdogIsArmedAtReadyToBootAndDisarmedAtExitBootServices) {
  BootRun run = RunDxesimBoot("watchdog-armed");
  ASSERT_EQ(run.exit_status, 0) << run.output;
  const json& settings = run.summary["watchdog"];
  // One setting arms the timer with 300 seconds, the other disarms it with 0; a third would mean
  // something else touched it.
  ASSERT_EQ(settings.size(), 2u) << settings;
  EXPECT_EQ(settings[0]["timeout_s"], 300);
  EXPECT_EQ(settings[0]["status"], "EFI_SUCCESS") << "on the south bridge's watchdog protocol";
  EXPECT_EQ(settings[1]["timeout_s"], 0);
  EXPECT_TRUE(run.summary["watchdog_handler_calls"].empty());
  EXPECT_TRUE(run.summary["resets"].empty());
}

TEST(SouthbridgeWatchdog, ABootThatHangsAfterReadyToBootEndsInTheWatchdogsColdReset) {
  BootRun run = RunDxesimBoot("watchdog-hang", "--hang-after 'ready to boot'");
  ASSERT_EQ(run.exit_status, 0) << run.output;
  EXPECT_EQ(run.summary["reset_in"], "hang after ready to boot");
  const json& calls = run.summary["watchdog_handler_calls"];
  ASSERT_EQ(calls.size(), 1u);
  // 300 s times 10,000,000 units is 3,000,000,000, which is too large for a signed 32-bit integer,
  // hence the unsigned literal.
  EXPECT_EQ(calls[0]["period"], 3000000000u) << "five minutes in 100 ns units";
  const json& resets = run.summary["resets"];
  ASSERT_EQ(resets.size(), 1u);
  EXPECT_EQ(resets[0]["type"], 0) << "EfiResetCold";
  EXPECT_EQ(resets[0]["status"], "EFI_TIMEOUT");
  EXPECT_EQ(resets[0]["by"], "southbridge_init");
  // Armed at ready to boot, fired five minutes later.
  std::uint64_t armed = run.summary["watchdog"][0]["time_us"].get<std::uint64_t>();
  // The same five minutes in microseconds. If the call came before the arming, the unsigned
  // difference would wrap to a huge value and still fail.
  EXPECT_EQ(calls[0]["time_us"].get<std::uint64_t>() - armed, 300000000u);
  EXPECT_TRUE(run.summary["faults"].empty()) << run.summary["faults"];
  // The non-volatile variables the boot holds reached the store file before the reset ended it.
  std::ifstream in(run.out / "variables.json");
  ASSERT_TRUE(in) << "no store file";
  const json store = json::parse(in, nullptr, false);
  std::map<std::string, std::string> stored, held;
  for (const json& v : store["variables"]) stored[v["name"]] = v["data"];
  // Bit 0 of the attributes marks a variable non-volatile, so 0x07 is kept and 0x06 is left out.
  for (const json& v : run.summary["variables"])
    if ((std::stoul(v["attributes"].get<std::string>(), nullptr, 16) & 1) != 0) held[v["name"]] = v["data"];
  // Without this, an empty map would let the loop below pass with nothing compared.
  EXPECT_FALSE(held.empty());
  for (auto& [name, data] : held) {
    // The store is compared in lower-case hex, so the summary's digits are lowered in place. The
    // cast is needed because tolower is undefined for negative char values.
    for (char& c : data) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(stored[name], data) << name;
  }
}

// The watchdog is armed at ready to boot, so a hang at the earlier end of DXE has no timer to
// expire and the boot goes on to its last phase.
TEST(SouthbridgeWatchdog, AHangBeforeTheWatchdogIsArmedOnlyTakesTime) {
  BootRun run = RunDxesimBoot("watchdog-early-hang", "--hang-after 'end of DXE'");
  ASSERT_EQ(run.exit_status, 0) << run.output;
  EXPECT_FALSE(run.summary.contains("reset_in"));
  EXPECT_EQ(run.summary["phases"].back(), "exit boot services");
  EXPECT_TRUE(run.summary["watchdog_handler_calls"].empty());
}

}  // namespace

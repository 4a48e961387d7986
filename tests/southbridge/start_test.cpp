// southbridge_init's start-up: the warm-reset marker, "SetupPlatformData",
// the option-state protocols, the ACPI table notification, the progress and
// error codes, and a board without the optional protocols.
#include "dxesim/events.h"
#include "dxesim/handles.h"
#include "dxesim/status_codes.h"
#include "dxesim/variables.h"
#include "southbridge_fixture.h"
#include "support/setup_variable.h"
#include "uefi/event_groups.h"
#include "uefi/global_variable.h"
#include "uefi/hob.h"
#include "uefi/protocols/acpi_table.h"
#include "uefi/protocols/sb_option_state.h"

namespace southbridge_testing {
namespace {

constexpr EFI_GUID kWarmResetGuid = MakeGuid("B8CAFA84-4593-4AA9-AEF7-8E686EB07320");
constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

using StartTest = SouthbridgeTest;

// consumed means that the variable no longer exists after Start(). boot_mode_after is the mode
// then found in the HOB list, which the driver is expected to change in place.
struct WarmResetCase {
  const char* name;
  EFI_BOOT_MODE boot_mode;
  Bytes marker;
  bool consumed;
  EFI_BOOT_MODE boot_mode_after;
};

TEST_F(StartTest, WarmResetMarkerIsConsumedAndLowersOnlyAFullConfigurationBoot) {
  // Only a marker of exactly these four bytes counts. The two-byte prefix and the five-byte value
  // that begins with the whole signature both stay in the variable store and leave the boot mode
  // alone. On S3 resume the marker is still deleted, but the mode is kept.
  const WarmResetCase cases[] = {
      {"signature, full configuration", BOOT_WITH_FULL_CONFIGURATION, {0x52, 0x57, 0x73, 0x49}, true,
       BOOT_ASSUMING_NO_CONFIGURATION_CHANGES},
      {"signature, S3 resume", BOOT_ON_S3_RESUME, {0x52, 0x57, 0x73, 0x49}, true, BOOT_ON_S3_RESUME},
      {"another value", BOOT_WITH_FULL_CONFIGURATION, {0x53, 0x57, 0x73, 0x49}, false, BOOT_WITH_FULL_CONFIGURATION},
      {"the signature's first two bytes only", BOOT_WITH_FULL_CONFIGURATION, {0x52, 0x57}, false,
       BOOT_WITH_FULL_CONFIGURATION},
      {"the signature and more", BOOT_WITH_FULL_CONFIGURATION, {0x52, 0x57, 0x73, 0x49, 0}, false,
       BOOT_WITH_FULL_CONFIGURATION},
  };
  for (const WarmResetCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before SetBootMode and SetVariable: it puts the mode back to full configuration
    // and drops all variables with the old platform.
    FreshPlatform();
    SetBootMode(c.boot_mode);
    SetVariable(u"SbWarmResetVar", kWarmResetGuid, kNvBsRt, c.marker);
    ASSERT_EQ(Start(), EFI_SUCCESS);
    EXPECT_EQ(Variable(u"SbWarmResetVar", kWarmResetGuid).has_value(), !c.consumed);
    EXPECT_EQ(PhitBootMode(), c.boot_mode_after);
  }
}

struct PlatformDataCase {
  const char* name;
  std::uint16_t lpc_device_id;
  std::uint32_t sideband;
  std::uint8_t code;
  std::uint8_t lp_series;
};

TEST_F(StartTest, SetupPlatformDataCarriesTheSidebandCodeTheSeriesAndTheRevision) {
  // The expected code depends on bit 31 and on the three bits below it. 0x90000000 has bit 31 set
  // and field 1, 0xC0000000 has field 4, and 0xD0000000 has field 5. The same field 1 gives code 4
  // on the LP series but 5 on the H series. With bit 31 clear, 0x10000000 gives 0xFF although its
  // field is 1.
  const PlatformDataCase cases[] = {
      {"LP series, field 1", kLpSeriesLpc, 0x90000000, 4, 1},
      {"H series, field 1", kHSeriesLpc, 0x90000000, 5, 0},
      {"H series, field 4", kHSeriesLpc, 0xC0000000, 13, 0},
      {"LP series, field 5 has no code", kLpSeriesLpc, 0xD0000000, 0xFF, 1},
      {"bit 31 clear", kLpSeriesLpc, 0x10000000, 0xFF, 1},
  };
  for (const PlatformDataCase& c : cases) {
    SCOPED_TRACE(c.name);
    FreshPlatform();
    SetLpcDeviceId(c.lpc_device_id);
    // Set() takes an offset into the sideband window, so the base is subtracted from the
    // register's full address.
    chipset().sideband->Set(kSidebandCodeRegister - dxesim::kPchSidebandBase, c.sideband);
    ASSERT_EQ(Start(), EFI_SUCCESS);
    auto v = platform().variables().Get(u"SetupPlatformData", support::SETUP_VARIABLE_GUID);
    ASSERT_TRUE(v.has_value());
    // An exact comparison: a non-volatile or runtime-accessible variable would fail here.
    EXPECT_EQ(v->attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS);
    // Ten bytes, with the code at 0, the series flag at 7 and the LPC revision at 9. The revision
    // 0x21 is the one SetLpcDeviceId() writes to configuration offset 0x08. The first case
    // therefore expects 4, 1, 0, 0, 0, 0, 0, 1, 0, 0x21.
    EXPECT_EQ(v->data, (Bytes{c.code, 1, 0, 0, 0, 0, 0, c.lp_series, 0, 0x21}));
  }
}

// An empty state means that the driver must not install the state protocol at all; an empty
// secure_boot means that the variable does not exist, which differs from holding 0.
struct OptionCase {
  const char* name;
  std::map<std::size_t, std::uint8_t> setup;
  std::optional<std::uint8_t> secure_boot;
  std::size_t blocked_markers;
  std::optional<SB_OPTION_STATE> state;
};

TEST_F(StartTest, OptionStateFollowsTheGateSecureBootAndTheTwoSetupBytes) {
  // Byte 2442 is the gate, and only the value 1 opens it; 2 counts as closed. Behind an open gate
  // the option is allowed only when SecureBoot is 0 or missing and bytes 4203 and 2562 are both 1.
  // Each blocked row breaks one of these conditions, so a failure points at the one that was not
  // checked.
  const OptionCase cases[] = {
      {"gate closed", {{2442, 0}, {4203, 1}, {2562, 1}}, std::nullopt, 0, std::nullopt},
      {"gate holds 2, not 1", {{2442, 2}, {4203, 1}, {2562, 1}}, std::nullopt, 0, std::nullopt},
      {"Secure Boot on", {{2442, 1}, {4203, 1}, {2562, 1}}, 1, 1, SB_OPTION_STATE{1, 0}},
      {"Secure Boot off, both bytes 1", {{2442, 1}, {4203, 1}, {2562, 1}}, 0, 0, SB_OPTION_STATE{0, 1}},
      {"no SecureBoot variable, both bytes 1", {{2442, 1}, {4203, 1}, {2562, 1}}, std::nullopt, 0,
       SB_OPTION_STATE{0, 1}},
      {"Secure Boot off, byte 4203 is 0", {{2442, 1}, {4203, 0}, {2562, 1}}, 0, 1, SB_OPTION_STATE{1, 0}},
      {"Setup byte 2562 is 2", {{2442, 1}, {4203, 1}, {2562, 2}}, 0, 1, SB_OPTION_STATE{1, 0}},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.name);
    FreshPlatform();
    SetSetup(c.setup);
    if (c.secure_boot)
      SetVariable(u"SecureBoot", EFI_GLOBAL_VARIABLE, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                  {*c.secure_boot});
    ASSERT_EQ(Start(), EFI_SUCCESS);
    // The blocked marker is a separate protocol that accompanies Blocked = 1; an allowed or absent
    // state expects none.
    EXPECT_EQ(DriverInstalls(SB_OPTION_BLOCKED_PROTOCOL_GUID), c.blocked_markers);
    auto* state = static_cast<SB_OPTION_STATE*>(platform().handles().Locate(SB_OPTION_STATE_PROTOCOL_GUID));
    // Compares presence first and stops on a mismatch, so c.state is known to hold a value
    // wherever it is dereferenced below.
    ASSERT_EQ(state != nullptr, c.state.has_value());
    if (state != nullptr) {
      EXPECT_EQ(state->Blocked, c.state->Blocked);
      EXPECT_EQ(state->Allowed, c.state->Allowed);
    }
  }
}

// "Setup" that holds the gate byte but ends before byte 4203: the option
// cannot be shown to be allowed, so it is blocked (never decided on bytes
// the variable did not hold).
TEST_F(StartTest, OptionIsBlockedWhenSetupEndsBeforeTheBytesThatAllowIt) {
  SetSetup({{2442, 1}, {2562, 1}}, 4000);
  ASSERT_EQ(Start(), EFI_SUCCESS);
  EXPECT_EQ(DriverInstalls(SB_OPTION_BLOCKED_PROTOCOL_GUID), 1u);
  auto* state = static_cast<SB_OPTION_STATE*>(platform().handles().Locate(SB_OPTION_STATE_PROTOCOL_GUID));
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->Blocked, 1);
}

// A stand-in ACPI table protocol: only its presence matters here.
EFI_ACPI_TABLE_PROTOCOL gAcpiTable = {};

std::size_t SignalsBy(dxesim::Platform& p, const std::string& image) {
  std::size_t n = 0;
  for (const auto& s : p.events().Signals()) n += s.by == image;
  return n;
}

TEST_F(StartTest, AcpiTableNotificationRunsDuringStartWhenTheProtocolIsAlreadyThere) {
  EFI_HANDLE handle = nullptr;
  platform().handles().Install(&handle, EFI_ACPI_TABLE_PROTOCOL_GUID, &gAcpiTable, "platform");
  ASSERT_EQ(Start(), EFI_SUCCESS);
  // Counted after Start(), when the notification should already have closed its event. Were it
  // still open, the second install would trigger it and the count would fall by one, as in the
  // next test.
  std::size_t open_before = platform().events().OpenEvents().size();
  // Its event was signalled by the driver and closed by the notification:
  // a second instance finds nobody waiting.
  EFI_HANDLE second = nullptr;
  platform().handles().Install(&second, EFI_ACPI_TABLE_PROTOCOL_GUID, &gAcpiTable, "platform");
  EXPECT_EQ(platform().events().OpenEvents().size(), open_before);
  EXPECT_GE(SignalsBy(platform(), "southbridge_init"), 2u) << "ACPI table and controller-policy events";
}

TEST_F(StartTest, AcpiTableNotificationWaitsForTheProtocolWhenItComesLater) {
  ASSERT_EQ(Start(), EFI_SUCCESS);
  // Here the event is still open after Start(), so it is part of this count and the install below
  // must remove exactly one.
  std::size_t open_before = platform().events().OpenEvents().size();
  EFI_HANDLE handle = nullptr;
  platform().handles().Install(&handle, EFI_ACPI_TABLE_PROTOCOL_GUID, &gAcpiTable, "platform");
  EXPECT_EQ(platform().events().OpenEvents().size(), open_before - 1) << "the notification closed its event";
}

TEST_F(StartTest, ReportsProgressAroundEarlyInitialisationAndEachMissingService) {
  ASSERT_EQ(Start(), EFI_SUCCESS);
  std::vector<std::pair<UINT32, UINT32>> codes;
  for (const auto& r : platform().status_codes().Reports())
    if (r.caller == "southbridge_init") codes.emplace_back(r.type, r.value);
  // No root bridge I/O and no S3 save state on this board.
  const std::vector<std::pair<UINT32, UINT32>> expected = {
      {0x00000001, 0x00068008}, {0x80000002, 0x0006800E}, {0x80000002, 0x0006800E}, {0x00000001, 0x0006800A}};
  // The whole vector is compared, which pins order and number as well as values. The two equal
  // entries in the middle stand for the two missing services, one report each, between the opening
  // and closing progress codes.
  EXPECT_EQ(codes, expected);
}

// No root bridge I/O, no S3 save state, no status code, no "Setup", no
// message or NVS protocol: every step that needs one is skipped, and the
// boot phases run without a fault.
TEST_F(StartTest, StartsAndEndsWellOnABoardWithoutTheOptionalProtocols) {
  // Has to happen before Start(), so that the driver already finds no status code service while it
  // initialises.
  platform().status_codes().Remove();
  ASSERT_EQ(Start(), EFI_SUCCESS);
  SignalGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);
  SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  SignalGroup(EFI_EVENT_LEGACY_BOOT_GUID);
  // Comes last because it ends boot services, after which the group signals above would no longer
  // be valid.
  ExitBootServices();
  EXPECT_TRUE(hw().InterruptsEnabled());
  // Exactly one SMI is expected over the start and all four phases together; the fatal check also
  // guards the index below.
  ASSERT_EQ(chipset().smi->smis().size(), 1u);
  EXPECT_EQ(chipset().smi->smis()[0].value, 0xBB);
}

}  // namespace
}  // namespace southbridge_testing

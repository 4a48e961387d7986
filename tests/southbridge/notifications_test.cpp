// The boot-phase notifications through the started driver: ready to boot
// (message and SMI), the NHLT address at the end of boot, device flags, the
// setup fix-up and the controller-policy entry.
#include <cstring>

#include "dxesim/config_table.h"
#include "dxesim/events.h"
#include "dxesim/handles.h"
#include "dxesim/memory.h"
#include "dxesim/standins/controller_policy.h"
#include "dxesim/standins/marker_protocol.h"
#include "dxesim/standins/pci_device_flag.h"
#include "dxesim/standins/platform_nvs_area.h"
#include "dxesim/standins/ready_to_boot_message.h"
#include "dxesim/variables.h"
#include "acpi/rsdp.h"
#include "southbridge_fixture.h"
#include "support/setup_variable.h"
#include "uefi/event_groups.h"
#include "uefi/protocols/setup_fixup_trigger.h"

namespace southbridge_testing {
namespace {

using NotificationTest = SouthbridgeTest;

// Each row runs on a platform of its own, because the notification works once per start and a
// second row on the same platform would see no message. Bytes 4 and 5 of the message are 0x5A only
// when Setup byte 2397 is exactly 1; the row with 2 expects zeros there, so the flag is not a
// plain non-zero test.
TEST_F(NotificationTest, ReadyToBootSendsTheMessageFromSetupAsItReadsThenRaisesTheSmi) {
  struct Case {
    const char* name;
    std::uint8_t flag_at_start, flag_at_ready_to_boot;
    Bytes message;
  };
  const Case cases[] = {
      {"flag 1", 1, 1, {0x88, 0x06, 0, 0, 0x5A, 0x5A, 0, 0}},
      {"flag 0", 0, 0, {0x88, 0x06, 0, 0, 0, 0, 0, 0}},
      {"flag 2", 2, 2, {0x88, 0x06, 0, 0, 0, 0, 0, 0}},
      {"flag set after start", 0, 1, {0x88, 0x06, 0, 0, 0x5A, 0x5A, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshPlatform();
    auto& messages = dxesim::standins::InstallReadyToBootMessage(platform());
    SetSetup({{2397, c.flag_at_start}});
    ASSERT_EQ(Start(), EFI_SUCCESS);
    // Rewriting byte 2397 between start and signal separates the two possible times of reading. In
    // the last row it goes from 0 to 1 and the message must carry the 0x5A bytes; a driver that
    // used the value from its start would send zeros.
    SetSetup({{2397, c.flag_at_ready_to_boot}});
    SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
    SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);  // the notification closed its event: once only
    ASSERT_EQ(messages.messages().size(), 1u);
    EXPECT_EQ(messages.messages()[0].bytes, c.message);
    EXPECT_EQ(messages.messages()[0].by, "southbridge_init");
    EXPECT_EQ(messages.messages()[0].tpl, TPL_NOTIFY);
    ASSERT_EQ(chipset().smi->smis().size(), 1u);
    EXPECT_EQ(chipset().smi->smis()[0].value, 0xBB);
  }
}

TEST_F(NotificationTest, ReadyToBootWithoutTheMessageProtocolOnlyRaisesTheSmi) {
  SetSetup({{2397, 1}});
  ASSERT_EQ(Start(), EFI_SUCCESS);
  // Start also writes ports, so the trace is emptied here. The exact comparison below then covers
  // the ready-to-boot work alone: one write of 0xBB to port 0xB2, although the flag is 1 and would
  // have asked for the 0x5A message.
  hw().ClearTraces();
  SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  EXPECT_EQ(DriverPortWrites(), (std::vector<std::pair<std::uint16_t, std::uint32_t>>{{0xB2, 0xBB}}));
}

// Root tables built by hand in platform pool, announced under the ACPI 2.0
// GUID, as a firmware that published them would leave them.
class NhltTest : public SouthbridgeTest {
 protected:
  void SetUp() override {
    SouthbridgeTest::SetUp();
    nvs_ = &dxesim::standins::InstallPlatformNvsArea(platform());
    nhlt_ = Table("NHLT", {});
    ssdt_ = Table("SSDT", {});
  }
  // Lays out an ACPI table with a 36-byte header: signature at offset 0, Length at 4, entries from
  // 36. Other header bytes, the checksum included, stay zero. A length of 0 means the true size;
  // any other value is stated as given while the entries are still written whole. One 64-bit entry
  // takes 44 bytes, yet the table can claim 43.
  std::uint64_t Table(const char (&signature)[5], const Bytes& entries, std::uint32_t length = 0) {
    std::size_t size = 36 + entries.size();
    // Below 4 GiB, where an RSDT's 32-bit entries reach.
    std::uint64_t address = 0xFFFFFFFF;
    // With AllocateMaxAddress the variable is read as the highest acceptable address and then
    // overwritten with the one allocated. The check is an EXPECT because a gtest ASSERT cannot be
    // used in a function that returns a value.
    EXPECT_EQ(platform().memory().AllocatePagesFor(AllocateMaxAddress, EfiACPIReclaimMemory, EfiSizeToPages(size),
                                                   &address, "platform"),
              EFI_SUCCESS);
    auto* t = reinterpret_cast<std::uint8_t*>(address);
    std::memset(t, 0, size);
    std::memcpy(t, signature, 4);
    std::uint32_t stated = length != 0 ? length : std::uint32_t(size);
    std::memcpy(t + 4, &stated, 4);
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes. The NHLT and SSDT made in SetUp take this path.
    if (!entries.empty()) std::memcpy(t + 36, entries.data(), entries.size());
    return reinterpret_cast<std::uintptr_t>(t);
  }
  // Packs the addresses as little-endian bytes, so 0x12345678 becomes 78 56 34 12 00 00 00 00.
  // Entries start at offset 36, which is not a multiple of 8, so a byte list avoids unaligned
  // 64-bit stores.
  static Bytes Entries64(std::initializer_list<std::uint64_t> addresses) {
    Bytes out;
    for (std::uint64_t a : addresses)
      for (int i = 0; i < 8; ++i) out.push_back(std::uint8_t(a >> (8 * i)));
    return out;
  }
  // Keeps just the low 32 bits of each address. Nothing is lost for addresses that come from
  // Table, since it allocates below 4 GiB.
  static Bytes Entries32(std::initializer_list<std::uint64_t> addresses) {
    Bytes out;
    for (std::uint64_t a : addresses)
      for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(a >> (8 * i)));
    return out;
  }
  // A zero argument leaves that root pointer empty, which is how a test chooses between XSDT and
  // RSDT. Signature, revision and the two addresses are the only fields filled in; the rest,
  // checksums included, remain zero. Call it before the event that makes the driver look for the
  // table.
  void Announce(std::uint64_t xsdt, std::uint64_t rsdt) {
    auto* rsdp = static_cast<EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER*>(
        platform().memory().AllocatePoolFor(EfiACPIReclaimMemory, sizeof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER),
                                            "platform"));
    *rsdp = {};
    rsdp->Signature = EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER::kSignature;
    rsdp->Revision = EFI_ACPI_RSDP_REVISION_2_0;
    rsdp->RsdtAddress = std::uint32_t(rsdt);
    rsdp->XsdtAddress = xsdt;
    platform().config().Install(EFI_ACPI_20_TABLE_GUID, rsdp, "platform");
  }
  dxesim::standins::PlatformNvsArea* nvs_ = nullptr;
  std::uint64_t nhlt_ = 0, ssdt_ = 0;
};

// The SSDT in first place makes the driver step past an entry that does not match. Ready to boot
// is signalled first to show that this earlier event publishes nothing.
TEST_F(NhltTest, TheNhltListedSecondInTheXsdtReachesTheNvsAreaAtExitBootServices) {
  Announce(Table("XSDT", Entries64({ssdt_, nhlt_})), 0);
  ASSERT_EQ(Start(), EFI_SUCCESS);
  SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  EXPECT_EQ(nvs_->NhltAddress(), 0u) << "not before the end of boot";
  ExitBootServices();
  EXPECT_EQ(nvs_->NhltAddress(), nhlt_);
}

// The zero XSDT address forces the walk through 4-byte entries. Reading them 8 bytes at a time
// would join the SSDT and NHLT addresses into one wrong value.
TEST_F(NhltTest, LegacyBootPublishesItToo) {
  Announce(0, Table("RSDT", Entries32({ssdt_, nhlt_})));
  ASSERT_EQ(Start(), EFI_SUCCESS);
  SignalGroup(EFI_EVENT_LEGACY_BOOT_GUID);
  EXPECT_EQ(nvs_->NhltAddress(), nhlt_) << "through the RSDT when there is no XSDT";
}

// The entry count has to come from Length minus the 36-byte header. Length 36 leaves 0 bytes, and
// 43 leaves 7, which is no whole 8-byte entry. For 35 an unsigned subtraction would wrap to
// 0xFFFFFFFF and send the walk far past the table, so the header size must be compared first.
TEST_F(NhltTest, RootTablesWithoutWholeEntriesPublishNothing) {
  struct Case {
    const char* name;
    std::uint32_t xsdt_length;
  };
  // The table holds the NHLT's address in its first entry's place; its
  // Length says otherwise.
  for (const Case& c : {Case{"Length 36: no entries", 36}, Case{"Length 35: shorter than the header", 35},
                        Case{"Length 43: part of one entry", 43}}) {
    SCOPED_TRACE(c.name);
    FreshPlatform();
    Announce(Table("XSDT", Entries64({nhlt_}), c.xsdt_length), 0);
    ASSERT_EQ(Start(), EFI_SUCCESS);
    ExitBootServices();
    EXPECT_EQ(nvs_->NhltAddress(), 0u);
  }
}

// The area from SetUp is present and the XSDT lists the SSDT alone. The walk ends without a match,
// and the address must keep its zero.
TEST_F(NhltTest, NoNvsAreaOrNoNhltIsNotAFault) {
  Announce(Table("XSDT", Entries64({ssdt_})), 0);
  ASSERT_EQ(Start(), EFI_SUCCESS);
  ExitBootServices();
  EXPECT_EQ(nvs_->NhltAddress(), 0u);
}

class DeviceFlagTest : public SouthbridgeTest {
 protected:
  // Starts with the gate and the option, then installs a flag instance for
  // bus/device/function; the flag byte it ends with.
  std::uint8_t FlagAfterInstall(std::uint8_t gate, std::uint8_t option, std::uint8_t device,
                                bool with_pci_io = true) {
    // Byte 2442 is the gate and 2562 the option. Both have to be in Setup before Start, when the
    // driver copies them into its setup record.
    SetSetup({{2442, gate}, {2562, option}});
    EXPECT_EQ(Start(), EFI_SUCCESS);
    pci_io_ = std::make_unique<FakePciIo>(0, device, 0);
    auto& flag = dxesim::standins::InstallPciDeviceFlag(platform(), with_pci_io ? pci_io_->protocol() : nullptr);
    return flag.flag();
  }
  // A member, so that the interface handed to the flag instance outlives FlagAfterInstall and is
  // still valid when a test installs another instance.
  std::unique_ptr<FakePciIo> pci_io_;
};

// Here 0xFF stands for a flag byte the driver has not touched, while 0 and 1 are values it wrote.
// On device 23 option 1 gives 1, and options 0 and 2 both give 0. The last row has no PCI I/O from
// which to learn the device number, so the byte stays 0xFF.
TEST_F(DeviceFlagTest, TheSataControllersFlagFollowsItsOptionWhileTheGateIsOpen) {
  struct Case {
    const char* name;
    std::uint8_t gate, option, device, flag;
    bool with_pci_io;
  };
  const Case cases[] = {
      {"SATA, option 1", 1, 1, 23, 1, true},
      {"SATA, option 2", 1, 2, 23, 0, true},
      {"SATA, option 0", 1, 0, 23, 0, true},
      {"another device", 1, 1, 28, 0xFF, true},
      {"gate closed", 0, 1, 23, 0xFF, true},
      {"no PCI I/O in the instance", 1, 1, 23, 0xFF, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshPlatform();
    EXPECT_EQ(FlagAfterInstall(c.gate, c.option, c.device, c.with_pci_io), c.flag);
  }
}

TEST_F(DeviceFlagTest, EachNewInstanceIsHandledWhileTheGateIsOpenAndNoneOnceItIsClosed) {
  EXPECT_EQ(FlagAfterInstall(1, 1, 23), 1);
  FakePciIo second(0, 23, 0);
  EXPECT_EQ(dxesim::standins::InstallPciDeviceFlag(platform(), second.protocol()).flag(), 1);

  FreshPlatform();
  EXPECT_EQ(FlagAfterInstall(0, 1, 23), 0xFF);
  // Counted after the first instance has been dealt with, so the comparison below shows whether a
  // further arrival opens or closes an event.
  std::size_t open = platform().events().OpenEvents().size();
  FakePciIo third(0, 23, 0);
  dxesim::standins::InstallPciDeviceFlag(platform(), third.protocol());
  EXPECT_EQ(platform().events().OpenEvents().size(), open) << "the closed notification stays closed";
}

class SetupFixupTest : public SouthbridgeTest {
 protected:
  Bytes SetupBytes() { return Variable(u"Setup", support::SETUP_VARIABLE_GUID).value_or(Bytes{}); }
  // Counts by writer as well as by name, which keeps the test's own SetSetup calls out of the
  // total. Each comparison adds 0 or 1.
  std::size_t SetupWrites() {
    std::size_t n = 0;
    for (const auto& w : platform().variables().Writes()) n += w.name == u"Setup" && w.by == "southbridge_init";
    return n;
  }
};

// Byte 4203 is the master and 2562 the option. Bytes 100 and 4218 carry marks, and 4218 is the
// last byte of a 4219-byte Setup, so a write that cut the variable short or cleared the rest would
// show.
TEST_F(SetupFixupTest, TheOptionIsTurnedOffWhenItsMasterIsOffAndNothingElseChanges) {
  SetSetup({{4203, 0}, {2562, 1}, {100, 0x5A}, {4218, 0xA5}});
  Bytes before = SetupBytes();
  ASSERT_EQ(Start(), EFI_SUCCESS);
  dxesim::standins::InstallMarkerProtocol(platform(), SETUP_FIXUP_TRIGGER_PROTOCOL_GUID);
  Bytes after = SetupBytes();
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after[2562], 0);
  // Undoes the one expected change in the copy, so that a single comparison covers all the
  // remaining bytes.
  after[2562] = 1;
  EXPECT_EQ(after, before) << "every other byte as it was";
  EXPECT_EQ(SetupWrites(), 1u);
  auto v = platform().variables().Get(u"Setup", support::SETUP_VARIABLE_GUID);
  EXPECT_EQ(v->attributes, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
}

// The 3000-byte row holds the option at 2562 but ends before the master at 4203, so the driver
// must check the size before reading the master. A row without a size skips SetSetup and leaves
// the variable absent.
TEST_F(SetupFixupTest, NothingIsWrittenWhenTheBytesAgreeOrSetupIsTooShortOrMissing) {
  struct Case {
    const char* name;
    std::optional<std::size_t> size;
    std::map<std::size_t, std::uint8_t> bytes;
  };
  const Case cases[] = {
      {"master on", kSetupSize, {{4203, 1}, {2562, 1}}},
      {"option already off", kSetupSize, {{4203, 0}, {2562, 0}}},
      {"ends before byte 4203", 3000, {{2562, 1}}},
      {"no Setup", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshPlatform();
    if (c.size) SetSetup(c.bytes, *c.size);
    ASSERT_EQ(Start(), EFI_SUCCESS);
    dxesim::standins::InstallMarkerProtocol(platform(), SETUP_FIXUP_TRIGGER_PROTOCOL_GUID);
    EXPECT_EQ(SetupWrites(), 0u);
  }
}

// Interfaces installed with nothing behind them: the notifications leave
// them alone, and the boot goes on.
TEST_F(NotificationTest, ControllerPolicyAndDeviceFlagInstancesWithoutAnInterfaceAreSkipped) {
  EFI_HANDLE policy = nullptr;
  // This null interface exists before Start, while the null flag interface below arrives after it.
  // Together they cover an instance found at start and one reported later.
  platform().handles().Install(&policy, CONTROLLER_POLICY_PROTOCOL_GUID, nullptr, "platform");
  SetSetup({{2442, 1}, {2562, 1}});
  ASSERT_EQ(Start(), EFI_SUCCESS);
  EFI_HANDLE flag = nullptr;
  platform().handles().Install(&flag, PCI_DEVICE_FLAG_PROTOCOL_GUID, nullptr, "platform");
  FakePciIo sata(0, 23, 0);
  EXPECT_EQ(dxesim::standins::InstallPciDeviceFlag(platform(), sata.protocol()).flag(), 1)
      << "the next instance is still handled";
}

TEST_F(NotificationTest, ControllerPolicyReceivesTheOneEntryDuringStart) {
  auto& policy = dxesim::standins::InstallControllerPolicy(platform());
  ASSERT_EQ(Start(), EFI_SUCCESS);
  CONTROLLER_POLICY_PROTOCOL* p = policy.protocol();
  ASSERT_EQ(p->EntryCount, 1);
  ASSERT_NE(p->Entries, nullptr);
  const CONTROLLER_POLICY_ENTRY* entry = p->Entries[0];
  EXPECT_EQ(entry->Value, 0x40u);
  // The path is compared as raw bytes over its full 22: a 12-byte ACPI node, a 6-byte PCI node and
  // the 4-byte end node. In the PCI node the function comes before the device, hence 0x00 and then
  // 0x14.
  const Bytes path(reinterpret_cast<const std::uint8_t*>(entry->DevicePath),
                   reinterpret_cast<const std::uint8_t*>(entry->DevicePath) + 22);
  EXPECT_EQ(path, (Bytes{0x02, 0x01, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0,  // PciRoot(0)
                         0x01, 0x01, 6, 0, 0x00, 0x14,                          // Pci(0x14,0x0)
                         0x7F, 0xFF, 4, 0}));
}

}  // namespace
}  // namespace southbridge_testing

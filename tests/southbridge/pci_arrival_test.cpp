// PCH programming as the PCI bus driver enumerates: the started driver,
// functions in the hardware model, and the bus driver stand-in installing
// their PCI I/O protocols.
#include <algorithm>
#include <map>

#include "dxesim/handles.h"
#include "dxesim/standins/pci_bus.h"
#include "dxesim/standins/pci_root_bridge_io.h"
#include "dxesim/standins/uefi_driver_image.h"
#include "southbridge_fixture.h"
#include "uefi/protocols/bus_specific_driver_override.h"
#include "uefi/protocols/sata_raid_marker.h"

namespace southbridge_testing {
namespace {

// Offset of the PCI command register. Bit 0 enables I/O decode, bit 1 memory decode and bit 2 bus
// mastering, so 0x03 below means both decodes and 0x06 means memory plus bus master.
constexpr std::uint16_t kCommand = 0x04;

// The tests share one order: Bus(), then the functions, then Start, then Enumerate. Start comes
// before Enumerate so that the driver is already watching when the PCI I/O protocols appear.
class PciArrivalTest : public SouthbridgeTest {
 protected:
  // A root bridge and the bus driver over it; Enumerate() installs the
  // functions present in the hardware model by then.
  dxesim::standins::PciBusDriver& Bus() {
    auto& root = dxesim::standins::InstallPciRootBridgeIo(platform(), {}, 0);
    return dxesim::standins::AddPciBusDriver(platform(), {&root});
  }
  dxesim::PciFunction& Function(std::uint8_t bus, std::uint8_t device, std::uint8_t function) {
    return hw().AddPciFunction(bus, device, function).SetIds(0x8086, 0x1234);
  }
  bool Has(EFI_HANDLE handle, const EFI_GUID& protocol) {
    auto handles = platform().handles().HandlesWith(protocol);
    return std::find(handles.begin(), handles.end(), handle) != handles.end();
  }
};

// The memory base is read at 0x10 and gives command bit 1; the I/O base at 0x20 gives bit 0. Low
// attribute bits must be masked before the test for zero: 0x0000000F counts as no memory base and
// 0x003F as no I/O base, while 0xEFA1 still leaves a base.
TEST_F(PciArrivalTest, Device31Function4DecodeFollowsTheAssignedBases) {
  struct Case {
    const char* name;
    std::uint32_t memory_bar;
    std::uint16_t io_bar;
    std::uint8_t command, expected;
  };
  const Case cases[] = {
      {"memory base only", 0xFE010004, 0, 0x00, 0x02},
      {"memory and I/O bases", 0xFE010004, 0xEFA1, 0x00, 0x03},
      {"I/O base only", 0x0000000F, 0xEFA1, 0x00, 0x01},  // low BAR bits are no base
      {"both already on", 0xFE010004, 0xEFA1, 0x03, 0x03},
      {"both bases zero", 0, 0x003F, 0x00, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshPlatform();
    auto& bus = Bus();
    unsigned command_writes = 0;
    dxesim::PciFunction& f = Function(0, 31, 4).SetDword(0x10, c.memory_bar).SetWord(0x20, c.io_bar);
    f.SetByte(kCommand, c.command).SetWriteHook([&](dxesim::PciFunction&, std::uint16_t offset, unsigned, std::uint32_t) {
      command_writes += offset == kCommand;
    });
    ASSERT_EQ(Start(), EFI_SUCCESS);
    bus.Enumerate(platform());
    EXPECT_EQ(f.Byte(kCommand), c.expected);
    // Expects one command write for each bit that has to be turned on. From 0x00 to 0x03 that is
    // two writes; when the register already holds 0x03 it is none, so the driver must not rewrite
    // bits that are set.
    EXPECT_EQ(command_writes, unsigned(__builtin_popcount(c.expected & ~c.command)));
  }
}

// Setup byte 3576 controls bit 8 of the word at 0x54. The starting value 0x0011 has other bits
// set, so 0x0111 shows that the driver adds its bit and keeps the rest.
TEST_F(PciArrivalTest, Device31Function3OptionBitFollowsTheSetupRecord) {
  for (std::uint8_t option : {0, 1}) {
    SCOPED_TRACE(int(option));
    FreshPlatform();
    auto& bus = Bus();
    SetSetup({{3576, option}});
    dxesim::PciFunction& f = Function(0, 31, 3).SetWord(0x54, 0x0011);
    ASSERT_EQ(Start(), EFI_SUCCESS);
    bus.Enumerate(platform());
    EXPECT_EQ(f.Word(0x54), option ? 0x0111 : 0x0011);
  }
}

// 21 handled functions end the watch: memory and bus-master enables on
// 21/0-3 and 25/1-2, nothing on 21/4, 25/0 or off bus 0 (and those are not
// counted), and a handled function arriving afterwards is left alone.
TEST_F(PciArrivalTest, TwentyOneHandledArrivalsEndTheWatch) {
  // The handled functions add up as 4 on device 21, 1 on 23, 2 on 25, 8 on 27, 4 on 28 and 2 on
  // 31, which makes 21. Adding or removing one of them here moves the end of the watch and breaks
  // the checks on 31/4.
  auto& bus = Bus();
  std::vector<dxesim::PciFunction*> enabled, untouched;
  for (std::uint8_t fn = 0; fn < 4; ++fn) enabled.push_back(&Function(0, 21, fn));
  untouched.push_back(&Function(0, 21, 4));
  Function(0, 23, 0);
  untouched.push_back(&Function(0, 25, 0));
  enabled.push_back(&Function(0, 25, 1));
  enabled.push_back(&Function(0, 25, 2));
  for (std::uint8_t fn = 0; fn < 8; ++fn) Function(0, 27, fn);
  // 28/0 leads to bus 1, where a device 21 function is not the PCH's.
  Function(0, 28, 0).SetByte(0x0A, 0x04).SetByte(0x0B, 0x06).SetByte(0x19, 1).SetByte(0x1A, 1);
  for (std::uint8_t fn = 1; fn < 4; ++fn) Function(0, 28, fn);
  untouched.push_back(&Function(1, 21, 0));
  Function(0, 31, 3);
  dxesim::PciFunction& last = Function(0, 31, 4).SetDword(0x10, 0xFE010004).SetWord(0x20, 0xEFA1);  // the 21st
  ASSERT_EQ(Start(), EFI_SUCCESS);
  bus.Enumerate(platform());
  for (dxesim::PciFunction* f : enabled) EXPECT_EQ(f->Byte(kCommand), 0x06) << int(f->device()) << "/" << int(f->function());
  for (dxesim::PciFunction* f : untouched) EXPECT_EQ(f->Byte(kCommand), 0x00) << int(f->device()) << "/" << int(f->function());
  // This also guards the count. Had one of the untouched functions been counted before 31/4
  // arrived, the watch would have ended early and the register would still read 0x00.
  EXPECT_EQ(last.Byte(kCommand), 0x03);

  // A 22nd handled arrival: the same function once more, decode off again.
  last.SetByte(kCommand, 0x00);
  FakePciIo again(0, 31, 4);
  again.Install(platform());
  // Both bases are still assigned, so a live watch would have set 0x03 again. The zero therefore
  // shows that the watch has ended.
  EXPECT_EQ(last.Byte(kCommand), 0x00);
}

// Four things must hold together: a successful configuration read, vendor 0x8086, one of the
// device ids 2822, 2826 or 282A, and subclass 0x04. Each refused row breaks just one of them. The
// marker and the override are expected both together or not at all.
TEST_F(PciArrivalTest, RaidControllerWithAListedIdGetsTheMarkerAndTheOverride) {
  struct Case {
    const char* name;
    std::uint16_t vendor, device;
    std::uint8_t sub_class;
    EFI_STATUS read_status;
    bool offered;
  };
  const Case cases[] = {
      {"RAID 8086:2826", 0x8086, 0x2826, 0x04, EFI_SUCCESS, true},
      {"RAID 8086:2822", 0x8086, 0x2822, 0x04, EFI_SUCCESS, true},
      {"RAID 8086:282A", 0x8086, 0x282A, 0x04, EFI_SUCCESS, true},
      {"AHCI 8086:2826", 0x8086, 0x2826, 0x06, EFI_SUCCESS, false},
      {"RAID 8086:2823", 0x8086, 0x2823, 0x04, EFI_SUCCESS, false},
      {"RAID of another vendor", 0x1234, 0x2826, 0x04, EFI_SUCCESS, false},
      {"configuration read fails", 0x8086, 0x2826, 0x04, EFI_DEVICE_ERROR, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshPlatform();
    auto& bus = Bus();
    // Offset 0x0B is the base class, 0x01 for mass storage, and 0x0A the subclass, where 0x04 is
    // RAID and 0x06 is SATA.
    hw().AddPciFunction(0, 23, 0).SetIds(c.vendor, c.device).SetByte(0x09, 0x01).SetByte(0x0A, c.sub_class).SetByte(0x0B, 0x01);
    // Called for every row; with EFI_SUCCESS the reads work normally, and just the last row makes
    // them fail.
    bus.FailPciReadsOn(0, 23, 0, c.read_status);
    ASSERT_EQ(Start(), EFI_SUCCESS);
    bus.Enumerate(platform());
    dxesim::standins::PciIoDevice* sata = bus.Find(0, 23, 0);
    ASSERT_NE(sata, nullptr);
    EXPECT_EQ(Has(sata->handle(), SATA_RAID_MARKER_PROTOCOL_GUID), c.offered);
    EXPECT_EQ(Has(sata->handle(), EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL_GUID), c.offered);
  }
}

constexpr EFI_GUID kRaidFile1 = MakeGuid("BB65942B-521F-4EC3-BAF9-A92540CF60D2");
constexpr EFI_GUID kRaidFile2 = MakeGuid("8F5A2E02-538C-4D59-B920-C4786ACBC552");
constexpr EFI_GUID kOtherFile = MakeGuid("0D8C2A0F-5B21-4D6F-9E53-1C2A6E2B7F10");

// The override on a RAID controller 8086:2826, with these driver images
// loaded first (in this order).
class RaidOverrideTest : public PciArrivalTest {
 protected:
  // The images go in before Start and enumeration, so they are present when GetDriver is first
  // asked. The result may be null when no override was installed, which is why callers check it
  // before use.
  EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL* Override(const std::vector<std::pair<const char*, EFI_GUID>>& images) {
    for (const auto& [name, file] : images) handles_[name] = dxesim::standins::InstallUefiDriverImage(platform(), name, file).handle;
    auto& bus = Bus();
    hw().AddPciFunction(0, 23, 0).SetIds(0x8086, 0x2826).SetByte(0x0A, 0x04).SetByte(0x0B, 0x01);
    EXPECT_EQ(Start(), EFI_SUCCESS);
    bus.Enumerate(platform());
    return static_cast<EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL*>(
        platform().handles().Locate(EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL_GUID));
  }
  // Image handles under the names the test gave them, for comparison with what GetDriver returns.
  std::map<std::string, EFI_HANDLE> handles_;
};

// The load order is second, other, first, so the expected order can come only from the preference
// list. The handle passed in steers the walk: null starts it, the handle returned last moves it
// on, and a handle that GetDriver did not just return, such as "other", is refused.
TEST_F(RaidOverrideTest, BothPreferredDriversComeInPreferenceOrder) {
  auto* o = Override({{"second", kRaidFile2}, {"other", kOtherFile}, {"first", kRaidFile1}});
  ASSERT_NE(o, nullptr);
  EFI_HANDLE driver = nullptr;
  ASSERT_EQ(o->GetDriver(o, &driver), EFI_SUCCESS);
  EXPECT_EQ(driver, handles_["first"]);
  ASSERT_EQ(o->GetDriver(o, &driver), EFI_SUCCESS);
  EXPECT_EQ(driver, handles_["second"]);
  EXPECT_EQ(o->GetDriver(o, &driver), EFI_NOT_FOUND);
  driver = handles_["other"];
  EXPECT_EQ(o->GetDriver(o, &driver), EFI_INVALID_PARAMETER);
  EXPECT_EQ(o->GetDriver(o, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(RaidOverrideTest, OnlyTheSecondDriverIsNotEnoughAndTheSearchIsNotRepeated) {
  auto* o = Override({{"second", kRaidFile2}});
  ASSERT_NE(o, nullptr);
  EFI_HANDLE driver = nullptr;
  EXPECT_EQ(o->GetDriver(o, &driver), EFI_NOT_FOUND);
  // The first driver loaded later is not looked for again.
  dxesim::standins::InstallUefiDriverImage(platform(), "first", kRaidFile1);
  // A null handle starts the walk afresh. The answer is still EFI_NOT_FOUND although the first
  // driver is now loaded, so the outcome of the first search is kept.
  driver = nullptr;
  EXPECT_EQ(o->GetDriver(o, &driver), EFI_NOT_FOUND);
}

}  // namespace
}  // namespace southbridge_testing

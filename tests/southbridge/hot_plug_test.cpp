// EFI_PCI_HOT_PLUG_INIT_PROTOCOL of the started driver: the root hot-plug
// controllers, and the padding each gets from "Setup" and the root ports'
// function-assignment registers.
#include <cstring>

#include "acpi/address_space_descriptor.h"
#include "dxesim/chipset.h"
#include "dxesim/events.h"
#include "dxesim/handles.h"
#include "dxesim/memory.h"
#include "southbridge_fixture.h"
#include "support/setup_variable.h"
#include "uefi/protocols/pci_hot_plug_init.h"

namespace southbridge_testing {
namespace {

// The four descriptors take 4 * 46 = 184 bytes and the end tag starts at offset 184. The remainder
// of the 1244 bytes is expected to be zero, so the comparison covers the tail as well.
constexpr std::size_t kPaddingSize = 1244;
// The sideband model is set by offset, so the base is taken off the register block's address.
constexpr std::uint64_t kController0 = 0xFDE00000 - dxesim::kPchSidebandBase;
constexpr std::uint64_t kController3 = 0xFDE30000 - dxesim::kPchSidebandBase;

// Status and attributes start at values that ExpectPadding doesn't accept. The bytes stay empty
// when the driver returns no buffer, which then fails the comparison with a full-sized
// expectation.
struct Padding {
  EFI_STATUS status = EFI_NOT_STARTED;
  EFI_HPC_STATE state = 0;
  std::uint32_t attributes = 0xFF;
  Bytes bytes;
};

// The descriptor set of Setup's chosen values.
struct Expected {
  // Lengths are in bytes. The _max members hold alignment masks, not upper addresses: an alignment
  // of 2^1 is expected as 2^1 - 1 = 1.
  std::uint64_t buses, memory, memory_max, prefetchable, prefetchable_max, prefetchable_granularity, io;
};

void PutQword(Bytes& b, std::size_t at, std::uint64_t v) { std::memcpy(&b[at], &v, 8); }

// Builds the buffer from four ACPI QWORD address space descriptors in a fixed order: bus, memory,
// prefetchable memory, I/O. The minimum and translation fields are not written, so they must be
// zero in the driver's answer too.
Bytes ExpectedPadding(const Expected& e) {
  Bytes b(kPaddingSize, 0);
  const struct {
    std::size_t at;
    std::uint8_t type, flags;
    std::uint64_t granularity, max, length;
  } rows[] = {{0, 2, 0, 0, 0, e.buses},
              {46, 0, 0, 32, e.memory_max, e.memory},
              {92, 0, 6, e.prefetchable_granularity, e.prefetchable_max, e.prefetchable},
              {138, 1, 0, 0, 1, e.io}};
  for (const auto& r : rows) {
    // The tag 0x8A is followed by a 16-bit length of 0x2B = 43, which excludes the three header
    // bytes. That gives the 46-byte stride of the offsets above.
    b[r.at] = 0x8A;
    b[r.at + 1] = 0x2B;
    b[r.at + 3] = r.type;
    b[r.at + 5] = r.flags;
    PutQword(b, r.at + 6, r.granularity);
    PutQword(b, r.at + 22, r.max);
    PutQword(b, r.at + 38, r.length);
  }
  // The end tag's checksum byte stays zero from the fill, which ACPI reads as a valid checksum.
  b[184] = 0x79;
  return b;
}

// Zero padding is still a full descriptor list: the lengths are zero, but the granularity of 32
// and the I/O mask of 1 remain.
constexpr Expected kZero = {0, 0, 0, 0, 0, 32, 0};

class HotPlugTest : public SouthbridgeTest {
 protected:
  EFI_PCI_HOT_PLUG_INIT_PROTOCOL* HotPlug() {
    return static_cast<EFI_PCI_HOT_PLUG_INIT_PROTOCOL*>(platform().handles().Locate(EFI_PCI_HOT_PLUG_INIT_PROTOCOL_GUID));
  }
  // GetResourcePadding's answer; the buffer, checked for its size and type,
  // is freed as the caller owns it.
  Padding PaddingOf(std::uint64_t address) {
    Padding p;
    VOID* buffer = nullptr;
    // Starts at the other attribute value, so finding EfiPaddingPciBus afterwards proves that the
    // driver wrote it.
    EFI_HPC_PADDING_ATTRIBUTES attributes = EfiPaddingPciRootBridge;
    p.status = HotPlug()->GetResourcePadding(HotPlug(), nullptr, address, &p.state, &buffer, &attributes);
    p.attributes = attributes;
    if (buffer == nullptr) return p;
    for (const auto& a : platform().memory().Outstanding()) {
      if (a.address == reinterpret_cast<std::uint64_t>(buffer)) {
        EXPECT_EQ(a.size, kPaddingSize);
        EXPECT_EQ(a.type, EfiBootServicesData);
        EXPECT_TRUE(a.pool);
      }
    }
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    // The bytes are copied out before FreePool, so the returned Padding doesn't refer to freed
    // memory.
    p.bytes.assign(bytes, bytes + kPaddingSize);
    EXPECT_EQ(bs()->FreePool(buffer), EFI_SUCCESS);
    return p;
  }
  void ExpectPadding(std::uint64_t address, const Expected& e) {
    Padding p = PaddingOf(address);
    EXPECT_EQ(p.status, EFI_SUCCESS);
    EXPECT_EQ(p.state, EFI_HPC_STATE_INITIALIZED | EFI_HPC_STATE_ENABLED);
    EXPECT_EQ(p.attributes, std::uint32_t(EfiPaddingPciBus));
    EXPECT_EQ(p.bytes, ExpectedPadding(e));
  }
};

TEST_F(HotPlugTest, RootHpcListNamesEachPortByItsDevicePath) {
  ASSERT_EQ(Start(), EFI_SUCCESS);
  UINTN count = 0;
  EFI_HPC_LOCATION* list = nullptr;
  ASSERT_EQ(HotPlug()->GetRootHpcList(HotPlug(), &count, &list), EFI_SUCCESS);
  ASSERT_EQ(count, 27u);
  const std::uint8_t devices[] = {0x1C, 0x1D, 0x1B};
  for (UINTN n = 0; n < count; ++n) {
    SCOPED_TRACE(n);
    // Entries 0 to 23 are root ports, eight functions to a device, and the last three are
    // functions 0 to 2 of device 1. Entry 10 is device 0x1D function 2, and entry 25 is device 1
    // function 1.
    const std::uint8_t device = n < 24 ? devices[n / 8] : 0x01;
    const std::uint8_t function = std::uint8_t(n < 24 ? n % 8 : n - 24);
    const Bytes want = {0x02, 0x01, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0,  // PciRoot(0)
                        0x01, 0x01, 6,  0, function, device,                     // Pci(device, function)
                        0x7F, 0xFF, 4,  0};
    const auto* path = reinterpret_cast<const std::uint8_t*>(list[n].HpcDevicePath);
    EXPECT_EQ(Bytes(path, path + want.size()), want);
    EXPECT_EQ(list[n].HpcBusDevicePath, list[n].HpcDevicePath);
  }
}

TEST_F(HotPlugTest, InitializeRootHpcSignalsTheEventAndReportsInitialized) {
  ASSERT_EQ(Start(), EFI_SUCCESS);
  EFI_EVENT event = nullptr;
  // A type 0 event has no notification function, so CheckEvent can poll whether the driver
  // signalled it.
  ASSERT_EQ(bs()->CreateEvent(0, TPL_CALLBACK, nullptr, nullptr, &event), EFI_SUCCESS);
  EFI_HPC_STATE state = 0;
  EXPECT_EQ(HotPlug()->InitializeRootHpc(HotPlug(), nullptr, 0x001C0000, event, &state), EFI_SUCCESS);
  EXPECT_EQ(state, EFI_HPC_STATE_INITIALIZED);
  EXPECT_EQ(bs()->CheckEvent(event), EFI_SUCCESS);
  state = 0;
  EXPECT_EQ(HotPlug()->InitializeRootHpc(HotPlug(), nullptr, 0x001C0000, nullptr, &state), EFI_SUCCESS);
  EXPECT_EQ(state, EFI_HPC_STATE_INITIALIZED);
  bs()->CloseEvent(event);
}

// Root port 1 at device 0x1C function 3: 2 buses, 10 MiB of memory and of
// prefetchable memory, 4 KiB of I/O, both alignments 2^1.
TEST_F(HotPlugTest, RootPortPaddingComesFromSetupByteForByte) {
  chipset().sideband->Set(kController0, 0x00000030);  // root port 0: function 0, root port 1: function 3
  // Root port 1's bytes sit one past root port 0's: hot plug at 2863 + 1 and bus count at 3476 +
  // 1. Memory sizes are in MiB, 10 << 20 = 0xA00000, and I/O is in KiB, 4 * 1024 = 0x1000.
  SetSetup({{2864, 1}, {3477, 2}, {3502, 10}, {3549, 4}, {4096, 10}, {4143, 1}, {4167, 1}});
  ASSERT_EQ(Start(), EFI_SUCCESS);
  ExpectPadding(0x001C0300, {2, 0xA00000, 1, 0xA00000, 1, 32, 0x1000});
  ExpectPadding(0x001C0000, kZero);  // root port 0: hot plug off

  // "Setup" as it reads at each call: 64-bit prefetchable granularity.
  SetSetup({{2864, 1}, {3477, 2}, {2113, 1}, {4143, 64}, {4167, 200}});
  // The second list omits the memory and I/O sizes, so those lengths drop to 0 while the 2 buses
  // stay. A mask for 2^64 can't be formed by a 64-bit shift, so 64 and 200 both have to give all
  // ones.
  ExpectPadding(0x001C0300, {2, 0, ~0ULL, 0, ~0ULL, 64, 0});  // alignments of 2^64 and more: every bit
}

TEST_F(HotPlugTest, NorthbridgePortPaddingHasNoPrefetchableMemoryOrAlignment) {
  // The memory size is a little-endian word, 0x34 then 0x12, giving 0x1234 MiB, which needs more
  // than 32 bits once in bytes. The 9s belong to function 2, whose hot-plug byte 2078 is off, and
  // must appear in neither answer.
  SetSetup({{2076, 1}, {2091, 3}, {2094, 0x34}, {2095, 0x12}, {2100, 8}, {2078, 0}, {2093, 9}, {2098, 9}, {2102, 9}});
  ASSERT_EQ(Start(), EFI_SUCCESS);
  ExpectPadding(0x00010000, {3, 0x1234ULL << 20, 0, 0, 0, 32, 0x2000});
  ExpectPadding(0x00010200, kZero);  // device 1 function 2: hot plug off
}

TEST_F(HotPlugTest, FunctionAssignmentDecidesTheRootPortAndItsLimits) {
  struct Case {
    const char* name;
    std::uint16_t lpc;
    std::uint64_t controller;
    std::uint32_t assignment;
    // Added to the base offsets 2863 and 3476, so the padding is nonzero only if the driver
    // resolves the address to this same root port.
    std::size_t root_port;  // whose "Setup" values are on
    std::uint64_t address;
    bool padded;
  };
  // Each register holds four root ports, one hex digit apiece from the lowest. In 0x00003210
  // function 3 is digit 3, so root port 3; in 0x00000123 it is digit 0, so root port 0. Digit 3 of
  // controller 3 is root port 3 * 4 + 3 = 15, which exists with 20 ports but not with 12.
  const Case cases[] = {
      {"0x00003210: function 3 is root port 3", kLpSeriesLpc, kController0, 0x00003210, 3, 0x001C0300, true},
      {"0x00000123: function 3 is root port 0", kLpSeriesLpc, kController0, 0x00000123, 0, 0x001C0300, true},
      {"no controller reports the function", kLpSeriesLpc, kController0, 0x00001111, 0, 0x001C0300, false},
      {"0x1D function 5 on 12 root ports", kLpSeriesLpc, kController3, 0x00005000, 15, 0x001D0500, false},
      {"0x1D function 5 on 20 root ports", 0xA2C0, kController3, 0x00005000, 15, 0x001D0500, true},
      {"an address of no controller", kLpSeriesLpc, kController0, 0x00003210, 0, 0x001E0000, false},
      {"an address with a register", kLpSeriesLpc, kController0, 0x00003210, 0, 0x001C0004, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshPlatform();
    SetLpcDeviceId(c.lpc);
    chipset().sideband->Set(c.controller, c.assignment);
    // Device 0x1D spans controllers 2 and 3, so controller 2 is given functions that can't match 5
    // before controller 3 is considered.
    if (c.controller == kController3) chipset().sideband->Set(kController3 - 0x10000, 0x00001111);  // entry 2: no 5
    SetSetup({{2863 + c.root_port, 1}, {3476 + c.root_port, 1}});
    ASSERT_EQ(Start(), EFI_SUCCESS);
    ExpectPadding(c.address, c.padded ? Expected{1, 0, 0, 0, 0, 32, 0} : kZero);
  }
}

TEST_F(HotPlugTest, UnreadableOrShortSetupGivesZeroPadding) {
  chipset().sideband->Set(kController0, 0x00003210);
  // Size 0 means no variable at all. 2864 bytes just reach the hot-plug byte at 2863, and 3000
  // bytes still stop short of the bus count at 3476.
  for (std::size_t size : {std::size_t(0), std::size_t(2864), std::size_t(3000)}) {
    SCOPED_TRACE(size);
    FreshPlatform();
    chipset().sideband->Set(kController0, 0x00003210);
    // Hot plug on for root port 0 with 1 bus, as far as the variable reaches.
    if (size != 0) {
      Bytes setup(size, 0);
      setup[2863] = 1;
      SetVariable(u"Setup", support::SETUP_VARIABLE_GUID, EFI_VARIABLE_BOOTSERVICE_ACCESS, setup);
    }
    ASSERT_EQ(Start(), EFI_SUCCESS);
    ExpectPadding(0x001C0000, kZero);
  }
  VOID* buffer = nullptr;
  EFI_HPC_PADDING_ATTRIBUTES attributes;
  // The missing state pointer is what gets refused here, as the address itself was answered in the
  // loop above.
  EXPECT_EQ(HotPlug()->GetResourcePadding(HotPlug(), nullptr, 0x001C0000, nullptr, &buffer, &attributes),
            EFI_INVALID_PARAMETER);
}

}  // namespace
}  // namespace southbridge_testing

// The PCI bus driver stand-in: which functions of the default board get a
// PCI I/O handle, in which order and with which device path, when the
// enumeration runs, and what the PCI I/O members of one function answer.
#include <gtest/gtest.h>

#include <tuple>

#include "dxesim/board.h"
#include "dxesim/boot.h"
#include "dxesim/handles.h"
#include "dxesim/hardware.h"
#include "dxesim/standins/pci_bus.h"
#include "platform_fixture.h"

namespace dxesim {
namespace {

using Location = std::tuple<UINTN, UINTN, UINTN, UINTN>;

class PciBusTest : public testing::PlatformTest {
 protected:
  Board DefaultBoard() { return LoadBoard(std::string(DXESIM_SOURCE_DIR) + "/boards/default"); }
  // Keeps the order in which the handle database lists the handles; the tests rely on it when they
  // compare locations or take the first entry.
  std::vector<EFI_PCI_IO_PROTOCOL*> PciIos() {
    std::vector<EFI_PCI_IO_PROTOCOL*> out;
    for (EFI_HANDLE h : platform().handles().HandlesWith(EFI_PCI_IO_PROTOCOL_GUID)) {
      VOID* pci = nullptr;
      EXPECT_EQ(bs()->HandleProtocol(h, &EFI_PCI_IO_PROTOCOL_GUID, &pci), EFI_SUCCESS);
      out.push_back(static_cast<EFI_PCI_IO_PROTOCOL*>(pci));
    }
    return out;
  }
  static Location Where(EFI_PCI_IO_PROTOCOL* pci) {
    // The starting value 9 occurs in no expected location, so an output that GetLocation leaves
    // unwritten shows up as a mismatch.
    UINTN s = 9, b = 9, d = 9, f = 9;
    EXPECT_EQ(pci->GetLocation(pci, &s, &b, &d, &f), EFI_SUCCESS);
    return {s, b, d, f};
  }
};

TEST_F(PciBusTest, EveryReachableFunctionOfTheDefaultBoardGetsAHandleInBusDeviceFunctionOrder) {
  // A function on a bus no bridge leads to stays hidden, as on a real bus.
  platform().hardware().AddPciFunction(5, 0, 0).SetIds(0x8086, 0x1111);
  BootOptions options;
  // Applying the board only queues the enumeration in `options.after_start`. No boot runs here, so
  // the test calls that step itself.
  ApplyBoard(platform(), DefaultBoard(), &options);
  EXPECT_TRUE(PciIos().empty()) << "the default board enumerates after the drivers have started";
  // The bus driver's step comes first; the board's later stand-ins follow it.
  ASSERT_GE(options.after_start.size(), 1u);
  options.after_start[0](platform());

  std::vector<Location> found;
  for (EFI_PCI_IO_PROTOCOL* pci : PciIos()) found.push_back(Where(pci));
  // The list has gaps on purpose: device 0x19 starts at function 1 and device 0x1F goes from 0 to
  // 3, so a missing function must not end the scan of a device. The hidden function on bus 5 must
  // not appear.
  std::vector<Location> expected = {{0, 0, 0, 0}, {0, 0, 2, 0}};
  for (UINTN f = 0; f < 4; ++f) expected.push_back({0, 0, 0x15, f});
  expected.push_back({0, 0, 0x17, 0});
  for (UINTN f = 1; f < 3; ++f) expected.push_back({0, 0, 0x19, f});
  for (UINTN f = 0; f < 8; ++f) expected.push_back({0, 0, 0x1C, f});
  for (UINTN f = 0; f < 4; ++f) expected.push_back({0, 0, 0x1D, f});
  for (UINTN f : {UINTN(0), UINTN(3), UINTN(4)}) expected.push_back({0, 0, 0x1F, f});
  // The card on bus 2 follows all of bus 0, although the root port leading to it, 0x1C function 4,
  // comes much earlier. Handles are sorted by bus first, not by the order in which bridges are
  // found.
  expected.push_back({0, 2, 0, 0});
  EXPECT_EQ(found, expected);

  // The card behind root port 5: ACPI(PNP0A03,0)/Pci(0x1C,4)/Pci(0,0)/End.
  EFI_HANDLE card = platform().handles().HandlesWith(EFI_PCI_IO_PROTOCOL_GUID).back();
  VOID* path = nullptr;
  ASSERT_EQ(bs()->HandleProtocol(card, &EFI_DEVICE_PATH_PROTOCOL_GUID, &path), EFI_SUCCESS);
  const auto* bytes = static_cast<const std::uint8_t*>(path);
  // The 28 bytes are one ACPI node of 12, two PCI nodes of 6 and an end node of 4. Each starts
  // with type, subtype and a two-byte length, low byte first. A PCI node holds the function before
  // the device, hence 4, 0x1C.
  const std::vector<std::uint8_t> nodes(bytes, bytes + 12 + 6 + 6 + 4);
  const std::vector<std::uint8_t> want = {
      0x02, 0x01, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0,  // ACPI(PNP0A03, 0)
      0x01, 0x01, 6,  0, 4,    0x1C,                          // Pci(0x1C, 4)
      0x01, 0x01, 6,  0, 0,    0,                             // Pci(0, 0)
      0x7F, 0xFF, 4,  0};
  EXPECT_EQ(nodes, want);
}

TEST_F(PciBusTest, RootBridgeStepsRunBeforeAnyHandleIsInstalled) {
  standins::PciRootBridgeDescription d;
  auto& root = standins::InstallPciRootBridgeIo(platform(), d, 0);
  platform().hardware().AddPciFunction(0, 3, 0).SetIds(0x8086, 0x2222);
  standins::PciBusDriver& bus = standins::AddPciBusDriver(platform(), {&root});
  // Gets one entry per run of the step: the number of PCI I/O handles at that moment. The single 0
  // expected below shows both that the step ran once over two Enumerate calls and that no handle
  // existed yet.
  std::vector<std::size_t> handles_seen;
  bus.AddRootBridgeStep([&](Platform& p, standins::PciRootBridgeIo& r) {
    EXPECT_EQ(&r, &root);
    handles_seen.push_back(p.handles().HandlesWith(EFI_PCI_IO_PROTOCOL_GUID).size());
  });
  bus.Enumerate(platform());
  bus.Enumerate(platform());  // once only
  EXPECT_EQ(handles_seen, std::vector<std::size_t>{0});
  EXPECT_EQ(PciIos().size(), 1u);
}

TEST_F(PciBusTest, PciIoReachesItsOwnFunctionWithinBounds) {
  standins::PciRootBridgeDescription d;
  auto& root = standins::InstallPciRootBridgeIo(platform(), d, 0);
  PciFunction& f = platform().hardware().AddPciFunction(0, 0x1F, 3).SetIds(0x8086, 0x9D71).SetDword(0x40, 0xA1B2C3D4);
  // A neighbour with a different value at the same offset reveals an access that reaches the wrong
  // function; the end of the test reads it again.
  platform().hardware().AddPciFunction(0, 0x1F, 4).SetIds(0x8086, 0x9D23).SetDword(0x40, 0x0BADF00D);
  standins::AddPciBusDriver(platform(), {&root}).Enumerate(platform());
  EFI_PCI_IO_PROTOCOL* pci = PciIos().front();
  EXPECT_EQ(Where(pci), Location(0, 0, 0x1F, 3));

  UINT32 header[16] = {};
  ASSERT_EQ(pci->Pci.Read(pci, EfiPciWidthUint32, 0, 16, header), EFI_SUCCESS);
  // The first dword holds the vendor id in its low half and the device id in its high half.
  EXPECT_EQ(header[0], 0x9D718086u);
  UINT8 byte = 0;
  ASSERT_EQ(pci->Pci.Read(pci, EfiPciWidthUint8, 0x41, 1, &byte), EFI_SUCCESS);
  // Configuration space is little-endian: 0xA1B2C3D4 at 0x40 puts 0xD4 at 0x40 and 0xC3 at 0x41.
  // The 16-bit write at 0x42 then replaces only the upper half, giving 0x5566C3D4.
  EXPECT_EQ(byte, 0xC3);
  UINT16 word = 0x5566;
  ASSERT_EQ(pci->Pci.Write(pci, EfiPciWidthUint16, 0x42, 1, &word), EFI_SUCCESS);
  EXPECT_EQ(f.Dword(0x40), 0x5566C3D4u);
  UINT32 last = 0;
  // 0xFFC + 4 is exactly 0x1000, the end of the space, so this dword is still allowed. The first
  // case below asks for two, ending at 0x1004, and is refused.
  EXPECT_EQ(pci->Pci.Read(pci, EfiPciWidthUint32, 0xFFC, 1, &last), EFI_SUCCESS);

  // Range and alignment errors give EFI_UNSUPPORTED, while a width that configuration access does
  // not take gives EFI_INVALID_PARAMETER.
  struct Case {
    const char* what;
    EFI_PCI_IO_PROTOCOL_WIDTH width;
    UINT32 offset;
    UINTN count;
    EFI_STATUS status;
  } cases[] = {
      {"past the 4 KiB space", EfiPciWidthUint32, 0xFFC, 2, EFI_UNSUPPORTED},
      {"offset far past the space", EfiPciWidthUint8, 0x10000, 1, EFI_UNSUPPORTED},
      {"count that wraps", EfiPciWidthUint32, 0, ~UINTN(0) / 2, EFI_UNSUPPORTED},
      {"unaligned word", EfiPciWidthUint16, 0x41, 1, EFI_UNSUPPORTED},
      {"64-bit width", EfiPciWidthUint64, 0, 1, EFI_INVALID_PARAMETER},
  };
  // The buffer holds only 16 bytes and one case asks for about half the UINTN range, so a bad
  // request has to be refused before anything is copied.
  UINT32 buffer[4] = {};
  for (const Case& c : cases) {
    EXPECT_EQ(pci->Pci.Read(pci, c.width, c.offset, c.count, buffer), c.status) << c.what;
    EXPECT_EQ(pci->Pci.Write(pci, c.width, c.offset, c.count, buffer), c.status) << c.what;
  }
  // Offset, width and count are valid here, which leaves the null buffer as the only reason for
  // the error.
  EXPECT_EQ(pci->Pci.Read(pci, EfiPciWidthUint32, 0, 1, nullptr), EFI_INVALID_PARAMETER);
  UINTN s, b, dev;
  // One null output is enough to fail the call, even with the other three given.
  EXPECT_EQ(pci->GetLocation(pci, &s, &b, &dev, nullptr), EFI_INVALID_PARAMETER);
  UINT64 value = 0;
  // Memory access is refused on this function even for a single dword at offset 0, whereas asking
  // for the supported attributes succeeds.
  EXPECT_EQ(pci->Mem.Read(pci, EfiPciWidthUint32, 0, 0, 1, &value), EFI_UNSUPPORTED);
  EXPECT_EQ(pci->Attributes(pci, EfiPciIoAttributeOperationSupported, 0, &value), EFI_SUCCESS);
  // The neighbouring function was not touched.
  EXPECT_EQ(platform().hardware().FindPciFunction(0, 0x1F, 4)->Dword(0x40), 0x0BADF00Du);
}

}  // namespace
}  // namespace dxesim

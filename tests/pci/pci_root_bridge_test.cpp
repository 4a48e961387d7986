// The root bridge I/O stand-in: configuration-space reads and writes in the
// root-bridge address form, the address-space descriptors and attributes of
// the board's root bridge, and the answers of the members not modelled.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "acpi/address_space_descriptor.h"
#include "dxesim/board.h"
#include "dxesim/boot.h"
#include "dxesim/handles.h"
#include "dxesim/hardware.h"
#include "dxesim/standins/pci_root_bridge_io.h"
#include "platform_fixture.h"

namespace dxesim {
namespace {

using standins::PciRootBridgeDescription;

class PciRootBridgeTest : public testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    PciRootBridgeDescription d;
    d.bus_first = 0;
    // The last bus is inclusive: 0 to 0x3F makes 0x40 buses, and bus 0x40 is the first one
    // refused.
    d.bus_last = 0x3F;
    // Windows are given as base and length, not base and end: 0x2000 + 0xE000 - 1 = 0xFFFF is the
    // maximum the descriptor test expects.
    d.io = {0x2000, 0xE000};
    d.memory = {0xC0000000, 0x30000000};
    d.prefetchable_memory = {0x4000000000, 0x400000000};
    d.supported_attributes = 0x1F;
    d.attributes = 0x03;
    bridge_ = &standins::InstallPciRootBridgeIo(platform(), d, 0);
    rb_ = bridge_->protocol();
    function_ = &platform().hardware().AddPciFunction(1, 2, 3);
    function_->SetIds(0x8086, 0x1234).SetDword(0x40, 0x11223344).SetDword(0x44, 0x55667788);
  }
  EFI_STATUS Read(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH width, UINT64 address, UINTN count, void* buffer) {
    return rb_->Pci.Read(rb_, width, address, count, buffer);
  }
  EFI_STATUS Write(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH width, UINT64 address, UINTN count, void* buffer) {
    return rb_->Pci.Write(rb_, width, address, count, buffer);
  }

  standins::PciRootBridgeIo* bridge_ = nullptr;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* rb_ = nullptr;
  PciFunction* function_ = nullptr;
};

TEST_F(PciRootBridgeTest, PciReadAndWriteReachTheFunctionsConfigurationSpace) {
  const UINT64 ids = EfiPciRootBridgeAddress(1, 2, 3, 0);
  UINT32 dword = 0;
  ASSERT_EQ(Read(EfiPciWidthUint32, ids, 1, &dword), EFI_SUCCESS);
  EXPECT_EQ(dword, 0x12348086u);
  UINT64 qword = 0;
  // One 64-bit access covers the dwords at 0x40 and 0x44, with the lower register in the lower
  // half of the result.
  ASSERT_EQ(Read(EfiPciWidthUint64, EfiPciRootBridgeAddress(1, 2, 3, 0x40), 1, &qword), EFI_SUCCESS);
  EXPECT_EQ(qword, 0x5566778811223344ull);
  UINT16 words[2] = {};
  // The count is in units of the width, so 2 here means four bytes, 0x40 to 0x43.
  ASSERT_EQ(Read(EfiPciWidthUint16, EfiPciRootBridgeAddress(1, 2, 3, 0x40), 2, words), EFI_SUCCESS);
  EXPECT_EQ(words[0], 0x3344);
  EXPECT_EQ(words[1], 0x1122);
  // FIFO reads one register again and again; fill writes one value over a range.
  UINT8 fifo[3] = {};
  // Only the buffer advances, the register stays at 0x41. A normal read would have returned 0x33,
  // 0x22, 0x11, so the third byte is the one that tells the two modes apart.
  ASSERT_EQ(Read(EfiPciWidthFifoUint8, EfiPciRootBridgeAddress(1, 2, 3, 0x41), 3, fifo), EFI_SUCCESS);
  EXPECT_EQ(fifo[0], 0x33);
  EXPECT_EQ(fifo[2], 0x33);
  UINT8 fill = 0x5A;
  // The reverse of FIFO: the register advances over 0x50 to 0x53 while the source stays at the one
  // byte. Advancing the source as well would read past the variable.
  ASSERT_EQ(Write(EfiPciWidthFillUint8, EfiPciRootBridgeAddress(1, 2, 3, 0x50), 4, &fill), EFI_SUCCESS);
  EXPECT_EQ(function_->Dword(0x50), 0x5A5A5A5Au);
  // The extended register (upper 32 bits) reaches past the first 256 bytes.
  dword = 0xCAFEF00D;
  // The cast comes before the shift because shifting a 32-bit value by 32 is undefined.
  ASSERT_EQ(Write(EfiPciWidthUint32, EfiPciRootBridgeAddress(1, 2, 3, 0) | (UINT64(0x100) << 32), 1, &dword),
            EFI_SUCCESS);
  EXPECT_EQ(function_->Dword(0x100), 0xCAFEF00Du);
  // Identification bytes keep their value; an absent function reads all ones.
  dword = 0;
  // The write succeeds although it changes nothing, as with read-only registers on real hardware.
  ASSERT_EQ(Write(EfiPciWidthUint32, ids, 1, &dword), EFI_SUCCESS);
  EXPECT_EQ(function_->vendor_id(), 0x8086);
  // Device 9 is a legal address on a bus the bridge owns, so the empty slot is a successful read
  // and not an invalid parameter.
  ASSERT_EQ(Read(EfiPciWidthUint32, EfiPciRootBridgeAddress(1, 9, 0, 0), 1, &dword), EFI_SUCCESS);
  EXPECT_EQ(dword, 0xFFFFFFFFu);
}

TEST_F(PciRootBridgeTest, RequestsOutsideTheBridgeOrTheSpaceAreRefused) {
  UINT32 buffer[4] = {};
  // Each case breaks one rule and keeps the other arguments valid, so a failure points at one
  // check. In the 4 KiB case the first dword at 0xFFC still fits, but 0xFFC + 2 * 4 = 0x1004 does
  // not, and the request is refused as a whole.
  struct Case {
    const char* what;
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH width;
    UINT64 address;
    UINTN count;
    void* buffer;
  } cases[] = {
      {"bus above the bridge's range", EfiPciWidthUint32, EfiPciRootBridgeAddress(0x40, 0, 0, 0), 1, buffer},
      {"device 32", EfiPciWidthUint32, EfiPciRootBridgeAddress(1, 32, 0, 0), 1, buffer},
      {"function 8", EfiPciWidthUint32, EfiPciRootBridgeAddress(1, 2, 8, 0), 1, buffer},
      {"unaligned dword", EfiPciWidthUint32, EfiPciRootBridgeAddress(1, 2, 3, 0x41), 1, buffer},
      {"past the 4 KiB space", EfiPciWidthUint32, EfiPciRootBridgeAddress(1, 2, 3, 0) | (0xFFCull << 32), 2, buffer},
      {"huge count", EfiPciWidthUint8, EfiPciRootBridgeAddress(1, 2, 3, 0), ~UINTN(0), buffer},
      {"width past the enumeration", EfiPciWidthMaximum, EfiPciRootBridgeAddress(1, 2, 3, 0), 1, buffer},
      {"null buffer", EfiPciWidthUint32, EfiPciRootBridgeAddress(1, 2, 3, 0), 1, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Read(c.width, c.address, c.count, c.buffer), EFI_INVALID_PARAMETER) << c.what;
    EXPECT_EQ(Write(c.width, c.address, c.count, c.buffer), EFI_INVALID_PARAMETER) << c.what;
  }
  // The buffer holds zeros, so a refused write that had gone through in part, such as the
  // unaligned one at 0x41, would show as cleared bytes here.
  EXPECT_EQ(function_->Dword(0x40), 0x11223344u);
  TakeFaults();  // the null buffer is also a recorded misuse
}

TEST_F(PciRootBridgeTest, ConfigurationListsTheWindowsAndGetAttributesTheBits) {
  VOID* resources = nullptr;
  ASSERT_EQ(rb_->Configuration(rb_, &resources), EFI_SUCCESS);
  const auto* bytes = static_cast<const std::uint8_t*>(resources);
  // Descriptors are expected in this order, and each maximum is min + length - 1, for example
  // 0xC0000000 + 0x30000000 - 1 = 0xEFFFFFFF.
  struct Expected {
    UINT8 type, specific;
    UINT64 min, max, length;
  } expected[] = {
      {ACPI_ADDRESS_SPACE_TYPE_BUS, 0, 0, 0x3F, 0x40},
      {ACPI_ADDRESS_SPACE_TYPE_IO, 0, 0x2000, 0xFFFF, 0xE000},
      {ACPI_ADDRESS_SPACE_TYPE_MEM, 0, 0xC0000000, 0xEFFFFFFF, 0x30000000},
      {ACPI_ADDRESS_SPACE_TYPE_MEM, EFI_ACPI_MEMORY_RESOURCE_SPECIFIC_FLAG_CACHEABLE_PREFETCHABLE, 0x4000000000,
       0x43FFFFFFFF, 0x400000000},
  };
  for (const Expected& e : expected) {
    EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR descriptor;
    // Copied to a local because the descriptors follow each other without padding, at offsets 46,
    // 92 and 138, which are not aligned for their 64-bit fields.
    std::memcpy(&descriptor, bytes, sizeof descriptor);
    bytes += sizeof descriptor;
    const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR* d = &descriptor;
    EXPECT_EQ(d->Desc, ACPI_QWORD_ADDRESS_SPACE_DESCRIPTOR);
    // The length leaves out the type byte and the two length bytes: 46 - 3 = 43. The UINT64
    // conversions make a temporary, since the macros take references and a packed field cannot be
    // bound to one.
    EXPECT_EQ(UINT64(d->Len), 43);
    EXPECT_EQ(d->ResType, e.type);
    EXPECT_EQ(d->SpecificFlag, e.specific);
    EXPECT_EQ(UINT64(d->AddrRangeMin), e.min);
    EXPECT_EQ(UINT64(d->AddrRangeMax), e.max);
    EXPECT_EQ(UINT64(d->AddrLen), e.length);
  }
  // After four steps the cursor must stand on the end tag; an extra descriptor or a wrong step
  // size would show here.
  EXPECT_EQ(*bytes, ACPI_END_TAG_DESCRIPTOR);

  UINT64 supports = 0, attributes = 0;
  // Either output may be null on its own, and only a call with both null is refused.
  ASSERT_EQ(rb_->GetAttributes(rb_, &supports, nullptr), EFI_SUCCESS);
  EXPECT_EQ(supports, 0x1Fu);
  ASSERT_EQ(rb_->GetAttributes(rb_, nullptr, &attributes), EFI_SUCCESS);
  EXPECT_EQ(attributes, 0x03u);
  EXPECT_EQ(rb_->GetAttributes(rb_, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rb_->SegmentNumber, 0u);
}

TEST_F(PciRootBridgeTest, MembersNotModelledAnswerUnsupported) {
  UINT64 value = 0;
  UINTN bytes = 16;
  VOID* pointer = nullptr;
  EFI_PHYSICAL_ADDRESS device = 0;
  // The calls are wrapped so that they run in the loop, next to the name printed on failure.
  // Mem.Read aims at the start of the bridge's own memory window, so an address out of range
  // cannot be the reason for its answer.
  const std::pair<const char*, std::function<EFI_STATUS()>> calls[] = {
      {"PollMem", [&] { return rb_->PollMem(rb_, EfiPciWidthUint32, 0, 0, 0, 0, &value); }},
      {"PollIo", [&] { return rb_->PollIo(rb_, EfiPciWidthUint32, 0, 0, 0, 0, &value); }},
      {"Mem.Read", [&] { return rb_->Mem.Read(rb_, EfiPciWidthUint32, 0xC0000000, 1, &value); }},
      {"Io.Write", [&] { return rb_->Io.Write(rb_, EfiPciWidthUint8, 0x80, 1, &value); }},
      {"CopyMem", [&] { return rb_->CopyMem(rb_, EfiPciWidthUint8, 0, 0, 1); }},
      {"Map", [&] { return rb_->Map(rb_, EfiPciOperationBusMasterRead, &value, &bytes, &device, &pointer); }},
      {"Unmap", [&] { return rb_->Unmap(rb_, pointer); }},
      {"AllocateBuffer", [&] { return rb_->AllocateBuffer(rb_, AllocateAnyPages, EfiBootServicesData, 1, &pointer, 0); }},
      {"FreeBuffer", [&] { return rb_->FreeBuffer(rb_, 1, pointer); }},
      {"SetAttributes", [&] { return rb_->SetAttributes(rb_, 0, nullptr, nullptr); }},
  };
  for (const auto& [name, call] : calls) EXPECT_EQ(call(), EFI_UNSUPPORTED) << name;
  EXPECT_EQ(rb_->Flush(rb_), EFI_SUCCESS);
}

TEST_F(PciRootBridgeTest, TheDefaultBoardHasOneRootBridgeWithADevicePath) {
  // Reset first, because the assignment alone would build the new platform while the old one still
  // exists. bridge_, rb_ and function_ came from the old platform, so everything below is looked
  // up again.
  platform_.reset();
  platform_ = std::make_unique<Platform>();
  ApplyBoard(platform(), LoadBoard(std::string(DXESIM_SOURCE_DIR) + "/boards/default"));
  std::vector<EFI_HANDLE> handles = platform().handles().HandlesWith(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID);
  ASSERT_EQ(handles.size(), 1u);
  VOID* path = nullptr;
  // Asking the bridge's own handle for the path shows that both protocols sit on the same handle.
  ASSERT_EQ(bs()->HandleProtocol(handles[0], &EFI_DEVICE_PATH_PROTOCOL_GUID, &path), EFI_SUCCESS);
  const auto* acpi = static_cast<const ACPI_HID_DEVICE_PATH*>(path);
  EXPECT_EQ(acpi->Header.Type, ACPI_DEVICE_PATH);
  EXPECT_EQ(acpi->HID, 0x0A0341D0u);
  EXPECT_EQ(acpi->UID, 0u);
  auto* rb = static_cast<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL*>(platform().handles().Locate(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID));
  UINT64 supports = 0;
  ASSERT_EQ(rb->GetAttributes(rb, &supports, nullptr), EFI_SUCCESS);
  // Masked, so that the board may support more attributes than these five bits.
  EXPECT_EQ(supports & 0x1F, 0x1Fu);
  UINT16 vendor = 0;
  ASSERT_EQ(rb->Pci.Read(rb, EfiPciWidthUint16, EfiPciRootBridgeAddress(0, 31, 0, 0), 1, &vendor), EFI_SUCCESS);
  EXPECT_EQ(vendor, 0x8086);
}

}  // namespace
}  // namespace dxesim

// The tall-panel frame-buffer clear: only for more than 1080 visible lines
// on a set-up VGA-class graphics device, and only when the clear query
// answers an error; the whole frame, rounded up to 64-bit words, and
// nothing outside the frame buffer the board maps.
#include "dxesim/standins/edid_active.h"
#include "dxesim/standins/frame_buffer_clear_query.h"
#include "dxesim/standins/integrated_graphics.h"
#include "dxesim/standins/presence_protocol.h"
#include "northbridge_fixture.h"
#include "uefi/protocols/frame_buffer_check_trigger.h"

namespace northbridge_testing {
namespace {

using dxesim::standins::FrameBufferDevice;

constexpr std::uint64_t kTallFrame = 2560ull * 1440 * 4;  // 14,745,600 bytes, 1,843,200 words

struct ClearCase {
  const char* name;
  std::uint32_t horizontal = 2560, vertical = 1440;
  std::optional<EFI_STATUS> query = EFI_UNSUPPORTED;  // nullopt: no query protocol
  std::uint32_t class_code = 0x030000;
  std::uint8_t command = 0x07;
  std::uint64_t bar = 0x80000000;
  bool graphics = true;
  std::optional<std::uint32_t> size_of_edid;
  bool null_edid = false;
  bool edid = true;
};

class FrameBufferTest : public NorthbridgeTest, public ::testing::WithParamInterface<ClearCase> {
 protected:
  // Sets up the board, starts the driver and installs the trigger; returns
  // the frame buffer (null without one).
  FrameBufferDevice* Run(const ClearCase& c, std::uint64_t mapped = 0x01000000) {
    FrameBufferDevice* device = nullptr;
    if (c.graphics) {
      dxesim::standins::GraphicsDescription g;
      g.class_code = c.class_code;
      g.command = c.command;
      g.bar = c.bar;
      g.frame_buffer_bytes = mapped;
      device = dxesim::standins::InstallIntegratedGraphics(platform(), g);
    }
    if (c.edid)
      dxesim::standins::InstallEdidActive(platform(), dxesim::standins::MakeEdid(c.horizontal, c.vertical),
                                          c.size_of_edid, c.null_edid);
    if (c.query) query_ = &dxesim::standins::InstallFrameBufferClearQuery(platform(), *c.query);
    StartNorthbridge();
    dxesim::standins::InstallPresenceProtocol(platform(), FRAME_BUFFER_CHECK_TRIGGER_PROTOCOL_GUID);
    return device;
  }
  dxesim::standins::FrameBufferClearQuery* query_ = nullptr;
};

TEST_P(FrameBufferTest, NothingIsClearedWhenACheckFails) {
  const ClearCase& c = GetParam();
  FrameBufferDevice* device = Run(c);
  if (device != nullptr) {
    EXPECT_EQ(device->cleared_bytes(), 0u);
    EXPECT_EQ(device->stray_writes(), 0u);
    // The screen still shows what was there, read through the bus as well.
    constexpr std::uint64_t kPatternWord = 0x0101010101010101ull * FrameBufferDevice::kInitialPattern;
    EXPECT_EQ(platform().hardware().MmioRead(c.bar, 8), kPatternWord);
    EXPECT_EQ(platform().hardware().MmioRead(c.bar + device->mapped_bytes() - 4, 4), kPatternWord & 0xFFFFFFFF);
    EXPECT_EQ(device->Byte(device->mapped_bytes() - 1), FrameBufferDevice::kInitialPattern);
    EXPECT_THROW(device->Byte(device->mapped_bytes()), std::out_of_range);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameBufferTest,
    ::testing::Values(ClearCase{.name = "Exactly1080Lines", .horizontal = 1920, .vertical = 1080},
                      ClearCase{.name = "QueryAnswersSuccess", .query = EFI_SUCCESS},
                      ClearCase{.name = "NoQueryProtocol", .query = std::nullopt},
                      ClearCase{.name = "CommandByteZero", .command = 0},
                      ClearCase{.name = "BaseAddressZero", .bar = 0},
                      ClearCase{.name = "NotAVgaController", .class_code = 0x038000},
                      ClearCase{.name = "NoGraphicsDevice", .graphics = false},
                      ClearCase{.name = "EdidShorterThanItsBaseBlock", .size_of_edid = 127},
                      ClearCase{.name = "NullEdid", .null_edid = true},
                      ClearCase{.name = "NoEdid", .edid = false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrameBufferTest, TheTallFrameIsClearedWholeOnceAndTheQueryAskedWithThree) {
  FrameBufferDevice* device = Run(ClearCase{.name = "tall"});
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->cleared_bytes(), kTallFrame);
  EXPECT_EQ(device->cleared_bytes() / sizeof(std::uint64_t), 1843200u) << "64-bit words";
  EXPECT_EQ(device->Byte(0), 0);
  EXPECT_EQ(device->Byte(kTallFrame - 1), 0);
  EXPECT_EQ(device->Byte(kTallFrame), FrameBufferDevice::kInitialPattern) << "nothing past the frame";
  ASSERT_EQ(query_->requests(), (std::vector<std::uint8_t>{3}));
  // The notification ran once: a second trigger clears nothing more.
  dxesim::standins::InstallPresenceProtocol(platform(), FRAME_BUFFER_CHECK_TRIGGER_PROTOCOL_GUID);
  EXPECT_EQ(device->cleared_bytes(), kTallFrame);
  EXPECT_EQ(query_->requests().size(), 1u);
}

TEST_F(FrameBufferTest, AFrameRoundsUpToWholeWords) {
  // 1 x 1081 pixels: 4324 bytes, 541 words, 4328 bytes written.
  FrameBufferDevice* device = Run(ClearCase{.name = "narrow", .horizontal = 1, .vertical = 1081});
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->cleared_bytes(), 4328u);
  EXPECT_EQ(device->Byte(4328), FrameBufferDevice::kInitialPattern);
}

TEST_F(FrameBufferTest, AFrameLargerThanTheMappedFrameBufferIsAFaultNamingTheImage) {
  // 2 x 1100 pixels (8800 bytes) into 4 KiB.
  FrameBufferDevice* device = Run(ClearCase{.name = "small", .horizontal = 2, .vertical = 1100}, /*mapped=*/0x1000);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->cleared_bytes(), 0x1000u);
  EXPECT_EQ(device->stray_writes(), (8800u - 0x1000) / 8);
  std::vector<dxesim::Fault> faults = TakeFaults();
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(faults[0].image, "northbridge_init");
  EXPECT_EQ(faults[0].service, "MmioWrite");
}

}  // namespace
}  // namespace northbridge_testing

namespace northbridge_testing {
namespace {

TEST_F(FrameBufferTest, ABarPointingAtNothingTheBoardMapsWritesNoMemory) {
  dxesim::standins::GraphicsDescription g;
  dxesim::standins::InstallIntegratedGraphics(platform(), g);
  // The BAR now names an address with no device and no memory behind it.
  platform().hardware().FindPciFunction(0, 2, 0)->SetDword(0x18, 0xC000000C).SetDword(0x1C, 0);
  dxesim::standins::InstallEdidActive(platform(), dxesim::standins::MakeEdid(1, 1081));
  dxesim::standins::InstallFrameBufferClearQuery(platform(), EFI_UNSUPPORTED);
  StartNorthbridge();
  dxesim::standins::InstallPresenceProtocol(platform(), FRAME_BUFFER_CHECK_TRIGGER_PROTOCOL_GUID);
  std::vector<dxesim::Fault> faults = TakeFaults();
  ASSERT_EQ(faults.size(), 541u) << "one per 64-bit word of the 1 x 1081 frame";
  for (const dxesim::Fault& f : faults) EXPECT_EQ(f.image, "northbridge_init");
}

}  // namespace
}  // namespace northbridge_testing

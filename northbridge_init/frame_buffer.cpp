// Tall panels (more than 1080 visible lines): the visible frame is cleared
// through the integrated graphics' memory window once the graphics support
// says the frame buffer may be checked, unless the clear query says it is
// not needed.
#include "hw/seam.h"
#include "northbridge.h"
#include "support/pool.h"
#include "support/pci_config.h"
#include "uefi/protocols/edid_active.h"
#include "uefi/protocols/frame_buffer_clear_query.h"

namespace northbridge {
namespace {

constexpr UINT32 kTallPanelLines = 1080;  // more than this is a tall panel
constexpr UINT64 kBytesPerPixel = 4;

constexpr support::PCI_CFG_ADDRESS kGraphicsCommand = support::PciCfgAddress(0, 2, 0, 0x04);
constexpr support::PCI_CFG_ADDRESS kGraphicsClass = support::PciCfgAddress(0, 2, 0, 0x0A);
constexpr support::PCI_CFG_ADDRESS kGraphicsBarLow = support::PciCfgAddress(0, 2, 0, 0x18);
constexpr support::PCI_CFG_ADDRESS kGraphicsBarHigh = support::PciCfgAddress(0, 2, 0, 0x1C);
constexpr UINT16 kVgaCompatibleController = 0x0300;  // base class 3, sub-class 0
constexpr UINT32 kBarAddressMask = 0xFFFFFF00;

struct ACTIVE_SIZE {
  UINT32 Horizontal;
  UINT32 Vertical;
};

// The active sizes of the EDID's first detailed timing; the caller has
// checked that the base block is there.
ACTIVE_SIZE ActiveSize(const UINT8* Edid) {
  return {Edid[kEdidHorizontalActiveLow] + (UINT32(Edid[kEdidHorizontalActiveHigh]) >> 4) * 256,
          Edid[kEdidVerticalActiveLow] + (UINT32(Edid[kEdidVerticalActiveHigh]) >> 4) * 256};
}

// Whether the clear query says the frame buffer needs clearing (it answers
// an error then); no query protocol, no clear.
bool ClearWanted() {
  VOID* interface = nullptr;
  if (EFI_ERROR(support::BootServices()->LocateProtocol(&FRAME_BUFFER_CLEAR_QUERY_PROTOCOL_GUID, nullptr,
                                                              &interface)) ||
      interface == nullptr)
    return false;
  auto* query = static_cast<FRAME_BUFFER_CLEAR_QUERY_PROTOCOL*>(interface);
  return EFI_ERROR(query->Query(query, kFrameBufferClearRequest));
}

// The frame's size in bytes when the active display is a tall panel on a
// set-up graphics device, and the clear is wanted; 0 otherwise.
UINT64 FrameToClear(UINT64* Base) {
  VOID* interface = nullptr;
  if (EFI_ERROR(support::BootServices()->LocateProtocol(&EFI_EDID_ACTIVE_PROTOCOL_GUID, nullptr, &interface)) ||
      interface == nullptr)
    return 0;
  const auto* edid = static_cast<EFI_EDID_ACTIVE_PROTOCOL*>(interface);
  if (edid->Edid == nullptr || edid->SizeOfEdid < kEdidBaseBlockSize) return 0;
  const ACTIVE_SIZE size = ActiveSize(edid->Edid);
  if (size.Vertical <= kTallPanelLines) return 0;
  if (support::PciCfgRead16(kGraphicsClass) != kVgaCompatibleController) return 0;
  if (!ClearWanted()) return 0;
  *Base = UINT64(support::PciCfgRead32(kGraphicsBarLow) & kBarAddressMask) |
          UINT64(support::PciCfgRead32(kGraphicsBarHigh)) << 32;
  if (*Base == 0) return 0;
  if (support::PciCfgRead8(kGraphicsCommand) == 0) return 0;
  return UINT64(size.Horizontal) * size.Vertical * kBytesPerPixel;
}

}  // namespace

VOID EFIAPI ClearTallPanelFrameBuffer(EFI_EVENT Event, VOID*) {
  UINT64 base = 0;
  const UINT64 frame = FrameToClear(&base);
  if (frame != 0) {
    const UINT64 words = (frame - 1) / sizeof(UINT64) + 1;
    for (UINT64 i = 0; i < words; ++i) hw::MmioWrite64(base + i * sizeof(UINT64), 0);
  }
  support::BootServices()->CloseEvent(Event);
}

}  // namespace northbridge

// Attaching the chipset devices to a hardware model.
#include <stdexcept>

#include "dxesim/chipset.h"
#include "dxesim/hex_text.h"
#include "dxesim/standins/keep_alive.h"

namespace dxesim {
namespace {

constexpr std::uint16_t kPicPortsEach = 2;
constexpr std::uint16_t kElcrPorts = 2;
constexpr std::uint16_t kPitPorts = 4;
constexpr std::uint16_t kSmiPorts = 1;

}  // namespace

// A second call for a platform that still has these devices attached throws at the first
// AttachPorts, because ranges may not overlap.
Chipset& AttachChipset(Platform& platform, const std::map<std::uint64_t, std::uint32_t>& sideband_registers) {
  auto chipset = std::make_unique<Chipset>();
  chipset->pic = std::make_shared<Pic8259Pair>();
  chipset->elcr = std::make_shared<ElcrDevice>();
  chipset->pit = std::make_shared<Pit8254>();
  chipset->smi = std::make_shared<SoftwareSmiPort>(platform);
  chipset->sideband = std::make_shared<RegisterFileDevice>();
  for (auto [address, value] : sideband_registers) {
    // The lower bound is tested first so that the unsigned subtraction cannot wrap. An address
    // equal to base plus size is already outside.
    if (address < kPchSidebandBase || address - kPchSidebandBase >= kPchSidebandSize)
      throw std::invalid_argument("sideband register " + HexText(address) + " is outside the sideband space");
    // The device is keyed by offset from the window base, and Set also throws when that offset is
    // not a multiple of four.
    chipset->sideband->Set(address - kPchSidebandBase, value);
  }
  HardwareModel& hw = platform.hardware();
  // One object serves both port pairs, so the master and slave state live together and Write tells
  // them apart by port number.
  hw.AttachPorts(Pic8259Pair::kMasterCommand, kPicPortsEach, chipset->pic);
  hw.AttachPorts(Pic8259Pair::kSlaveCommand, kPicPortsEach, chipset->pic);
  hw.AttachPorts(ElcrDevice::kPort, kElcrPorts, chipset->elcr);
  hw.AttachPorts(Pit8254::kCounter0, kPitPorts, chipset->pit);
  hw.AttachPorts(SoftwareSmiPort::kPort, kSmiPorts, chipset->smi);
  hw.AttachMmio(kPchSidebandBase, kPchSidebandSize, chipset->sideband);
  // The hardware model holds its own shared pointers to the devices.
  return standins::KeepFindable(platform, std::move(chipset));
}

Chipset* FindChipset(Platform& platform) { return standins::FindKept<Chipset>(platform); }

}  // namespace dxesim

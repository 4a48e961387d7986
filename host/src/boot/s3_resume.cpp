/*
 * Simulates a suspend and resume against the hardware model and checks whether the saved boot
 * script brings the registers back. SimulateS3Resume records each element's state, takes the power
 * away, replays the script in order, then observes the same elements again. Elements expands an
 * entry into single accesses and is shared by the recording, the power loss, the replay and the
 * check, so they agree on addresses and values. The report is kept on the platform, where
 * FindS3ResumeReport finds it later.
 */
#include "dxesim/s3_resume.h"

#include <cstring>

#include "dxesim/chipset.h"
#include "dxesim/hardware.h"
#include "dxesim/hex_text.h"
#include "dxesim/standins/keep_alive.h"
#include "dxesim/standins/s3_save_state.h"

namespace dxesim {
namespace {

using standins::BootScriptEntry;

const char* const kResumeCaller = "S3 resume";

// A root-bridge PCI address (bus << 24 | device << 16 | function << 8 |
// register, extended register in bits 32-63 when the register byte is 0) as
// an ECAM address.
std::uint64_t EcamAddress(std::uint64_t address) {
  // Example: 0x001F0040 is bus 0, device 31, function 0, register 0x40, which gives kEcamBase +
  // 0xF8040 (31 << 15 is 0xF8000).
  std::uint64_t bus = (address >> 24) & 0xFF, device = (address >> 16) & 0x1F, function = (address >> 8) & 0x7;
  std::uint64_t reg = address & 0xFF;
  // A low byte of 0 with nothing in the upper half still means register 0.
  if (reg == 0) reg = (address >> 32) & 0xFFF;
  return HardwareModel::kEcamBase + (bus << 20 | device << 15 | function << 12 | reg);
}

std::string PciText(std::uint64_t ecam) {
  // Undoes EcamAddress, so it needs an address at or above kEcamBase; an offset of 0xF8040 gives
  // bus 0, device 31, function 0, register 0x40.
  std::uint64_t offset = ecam - HardwareModel::kEcamBase;
  return "PCI " + std::to_string(offset >> 20) + "/" + std::to_string((offset >> 15) & 0x1F) + "/" +
         std::to_string((offset >> 12) & 0x7) + " " + HexText(offset & 0xFFF, 2);
}

// One element of an entry: where it goes and its value.
struct Element {
  std::uint64_t address;
  unsigned size;
  std::uint64_t value;
};

std::vector<Element> Elements(const BootScriptEntry& e) {
  std::vector<Element> out;
  unsigned size = standins::BootScriptElementSize(e.width);
  bool fill = standins::BootScriptFill(e.width), fifo = standins::BootScriptFifo(e.width);
  for (UINTN i = 0; i < e.count; ++i) {
    std::uint64_t value = 0;
    // Copies into a zeroed 64-bit value, so a narrower element leaves the upper bytes 0 on a
    // little-endian host. The entry's data must hold one element for a fill width and count
    // elements otherwise, since nothing here checks its length.
    std::memcpy(&value, e.data.data() + (fill ? 0 : i * size), size);
    std::uint64_t step = (fill || fifo) ? 0 : i * size;
    // The step is added after the conversion to ECAM, so it moves through the register offset.
    // With 2-byte elements of a plain width, the second lands 2 bytes after the first.
    std::uint64_t address = e.opcode == EFI_BOOT_SCRIPT_PCI_CONFIG_WRITE_OPCODE ? EcamAddress(e.address) + step
                                                                                  : e.address + step;
    out.push_back({address, size, value});
  }
  return out;
}

// Null means the port has no volatile device here, and callers then treat it as an ordinary
// register that can be read back.
VolatileChipsetDevice* ChipsetDeviceAt(Chipset* chipset, std::uint16_t port) {
  if (chipset == nullptr) return nullptr;
  if (port == Pic8259Pair::kMasterCommand || port == Pic8259Pair::kMasterData || port == Pic8259Pair::kSlaveCommand ||
      port == Pic8259Pair::kSlaveData)
    return chipset->pic.get();
  if (port == ElcrDevice::kPort || port == ElcrDevice::kPort + 1) return chipset->elcr.get();
  if (port >= Pit8254::kCounter0 && port <= Pit8254::kControl) return chipset->pit.get();
  return nullptr;
}

// What a check compares for one element: the device state its write
// programs (chipset ports), else the register's value read back.
std::string Observe(HardwareModel& hw, Chipset* chipset, const BootScriptEntry& e, const Element& el) {
  if (e.opcode == EFI_BOOT_SCRIPT_IO_WRITE_OPCODE) {
    auto port = static_cast<std::uint16_t>(el.address);
    // Reading an 8259 or 8254 port does not return the initialisation words written to it, so the
    // device describes the state which this write leads to instead.
    if (VolatileChipsetDevice* device = ChipsetDeviceAt(chipset, port))
      return device->StateReachedBy(port, std::uint32_t(el.value));
    return HexText(hw.IoRead(port, el.size, kResumeCaller), 2 * el.size);
  }
  return HexText(hw.MmioRead(el.address, el.size, kResumeCaller), 2 * el.size);
}

std::string Target(const BootScriptEntry& e, const Element& el) {
  if (e.opcode == EFI_BOOT_SCRIPT_IO_WRITE_OPCODE) return "port " + HexText(el.address, 2);
  // Elements has already turned the address into an ECAM one, which is the form PciText expects.
  if (e.opcode == EFI_BOOT_SCRIPT_PCI_CONFIG_WRITE_OPCODE) return PciText(el.address);
  return "memory " + HexText(el.address, 8);
}

// The power loss: the chipset devices forget their programming, and each
// configuration register the script restores loses its writable bits.
void LosePower(HardwareModel& hw, Chipset* chipset, const std::vector<BootScriptEntry>& script) {
  if (chipset != nullptr) {
    chipset->pic->PowerLoss();
    chipset->elcr->PowerLoss();
    chipset->pit->PowerLoss();
  }
  for (const BootScriptEntry& e : script) {
    if (e.opcode != EFI_BOOT_SCRIPT_PCI_CONFIG_WRITE_OPCODE) continue;
    for (const Element& el : Elements(e)) {
      std::uint64_t offset = el.address - HardwareModel::kEcamBase;
      PciFunction* f = hw.FindPciFunction(std::uint8_t(offset >> 20), std::uint8_t((offset >> 15) & 0x1F),
                                          std::uint8_t((offset >> 12) & 0x7));
      // An entry may name a function the model does not have; there is nothing to clear then.
      if (f == nullptr) continue;
      for (unsigned i = 0; i < el.size; ++i) {
        auto reg = std::uint16_t((offset & 0xFFF) + i);
        // Keeps the bits software cannot write: 0xA7 with a write mask of 0x0F becomes 0xA0. Going
        // byte by byte, with the bound, keeps an element near the end of configuration space from
        // running past it.
        if (reg < PciFunction::kConfigSize) f->SetByte(reg, std::uint8_t(f->Byte(reg) & ~f->WriteMask(reg)));
      }
    }
  }
}

void Replay(HardwareModel& hw, const BootScriptEntry& e) {
  for (const Element& el : Elements(e)) {
    if (e.opcode == EFI_BOOT_SCRIPT_IO_WRITE_OPCODE) {
      hw.IoWrite(static_cast<std::uint16_t>(el.address), el.size, std::uint32_t(el.value), kResumeCaller);
    } else {
      // Memory and PCI configuration entries share this path because Elements gives both as memory
      // addresses.
      hw.MmioWrite(el.address, el.size, el.value, kResumeCaller);
    }
  }
}

}  // namespace

// With no checks at all the answer is true, so an empty report counts as restored.
bool S3ResumeReport::all_restored() const {
  for (const S3ResumeCheck& c : checks)
    if (!c.restored) return false;
  return true;
}

const S3ResumeReport& SimulateS3Resume(Platform& platform) {
  // Stored before the early return, so a platform without an S3 save state still gets a findable,
  // empty report.
  auto& report = standins::KeepFindable(platform, std::make_unique<S3ResumeReport>());
  standins::S3SaveState* s3 = standins::FindS3SaveState(platform);
  if (s3 == nullptr) return report;
  HardwareModel& hw = platform.hardware();
  Chipset* chipset = FindChipset(platform);
  const std::vector<BootScriptEntry>& script = s3->script();
  for (std::size_t i = 0; i < script.size(); ++i) {
    for (const Element& el : Elements(script[i]))
      report.checks.push_back({i, Target(script[i], el), HexText(el.value, 2 * el.size),
                               Observe(hw, chipset, script[i], el), "", false});
  }
  LosePower(hw, chipset, script);
  for (const BootScriptEntry& e : script) {
    Replay(hw, e);
    ++report.replayed;
  }
  // Relies on this pass visiting entries and elements in the same order as the first, so that
  // check number n belongs to the same element.
  std::size_t check = 0;
  for (const BootScriptEntry& e : script) {
    for (const Element& el : Elements(e)) {
      S3ResumeCheck& c = report.checks[check++];
      c.after_resume = Observe(hw, chipset, e, el);
      bool device_state = e.opcode == EFI_BOOT_SCRIPT_IO_WRITE_OPCODE &&
                          ChipsetDeviceAt(chipset, static_cast<std::uint16_t>(el.address)) != nullptr;
      // For a chipset port, Observe returns a description of device state, which cannot equal the
      // hex text of the written value, so it is compared with the description taken at suspend.
      // Other registers must read back the saved value itself.
      c.restored = c.after_resume == (device_state ? c.at_suspend : c.saved);
    }
  }
  return report;
}

const S3ResumeReport* FindS3ResumeReport(Platform& platform) { return standins::FindKept<S3ResumeReport>(platform); }

}  // namespace dxesim

#include <stdexcept>

#include "board_southbridge_keys.h"
#include "board_standins.h"

#include "dxesim/board.h"
#include "dxesim/boot.h"
#include "dxesim/hardware.h"
#include "dxesim/hob_builder.h"
#include "dxesim/status_codes.h"
#include "dxesim/variables.h"

namespace dxesim {
namespace {

constexpr std::uint8_t kHostBridgeDevice = 0;
constexpr std::uint8_t kLpcDevice = 31;
constexpr std::uint8_t kLpcFunction = 0;
constexpr std::uint16_t kClassCodeOffset = 0x0A;  // sub-class, then base class
// The word is stored low byte first: 0x0600 at offset 0x0A puts sub-class 0x00 at 0x0A and base
// class 0x06 at 0x0B.
constexpr std::uint16_t kHostBridgeClass = 0x0600;
constexpr std::uint16_t kIsaBridgeClass = 0x0601;
// Wide enough for the RAM above 4 GiB (PhysicalMemory::kRamAbove4GiBBase).
constexpr std::uint8_t kMemorySpaceBits = 46;
constexpr std::uint8_t kIoSpaceBits = 16;

void ApplyHardware(Platform& platform, const Board& board) {
  HardwareModel& hw = platform.hardware();
  hw.AddPciFunction(0, kHostBridgeDevice, 0)
      .SetIds(board.host_bridge_vendor_id, board.host_bridge_device_id)
      .SetWord(kClassCodeOffset, kHostBridgeClass);
  // The LPC bridge is the PCH's ISA bridge.
  hw.AddPciFunction(0, kLpcDevice, kLpcFunction)
      .SetIds(board.lpc_vendor_id, board.lpc_device_id)
      .SetWord(kClassCodeOffset, kIsaBridgeClass);
  for (const BoardPciFunction& f : board.pci) {
    // An entry may name the host bridge or LPC bridge added above. It then changes that function
    // instead of adding a second one, and its IDs replace the earlier ones even when they are just
    // the loader's 0xFFFF defaults. Byte settings follow in file order, so the last one for an
    // offset wins.
    PciFunction* function = hw.FindPciFunction(f.bus, f.device, f.function);
    if (function == nullptr) function = &hw.AddPciFunction(f.bus, f.device, f.function);
    function->SetIds(f.vendor_id, f.device_id);
    for (auto [offset, value] : f.bytes) function->SetByte(offset, value);
  }
  for (const BoardCpuidLeaf& leaf : board.cpuid) {
    hw.SetCpuid(leaf.leaf, leaf.subleaf, {leaf.regs[0], leaf.regs[1], leaf.regs[2], leaf.regs[3]});
  }
  for (const BoardIoApic& apic : board.io_apics) {
    hw.AttachMmio(apic.address, IoApicDevice::kWindowSize,
                  std::make_shared<IoApicDevice>(apic.id, apic.inputs, apic.version));
  }
}

void ApplyVariables(Platform& platform, const Board& board) {
  VariableStore& variables = platform.variables();
  for (const BoardVariable& v : board.variables) {
    // A variable the store already holds from an earlier boot keeps its value.
    if (v.attributes & EFI_VARIABLE_NON_VOLATILE && variables.Get(v.name, v.guid)) continue;
    // Volatile variables reach this on every call, as do non-volatile ones the store does not hold
    // yet.
    variables.Seed({v.name, v.guid, v.attributes, v.data});
  }
}

}  // namespace

void ApplyBoard(Platform& platform, const Board& board, BootOptions* options) {
  ApplyHardware(platform, board);
  ApplyVariables(platform, board);
  HobListBuilder hobs;
  hobs.SetBootMode(static_cast<EFI_BOOT_MODE>(board.boot_mode));
  hobs.SetCpu(kMemorySpaceBits, kIoSpaceBits);
  if (options != nullptr) options->timing = board.timing;
  ApplyBoardStandIns(platform, board, hobs, options);
  ApplySouthbridgeBoard(platform, board, options);
  // This must follow ApplyBoardStandIns, which is handed `hobs` to fill; a HOB added to the
  // builder afterwards would miss the installed list.
  InstallHobList(platform, hobs);
  if (!board.status_code_installed) platform.status_codes().Remove();
}

}  // namespace dxesim

// The PCH's legacy devices in the hardware model: the cascaded 8259
// interrupt controllers with their edge/level control registers, the 8254
// interval timer, the software-SMI command port and the sideband register
// space. Each keeps the state software programmed into it, so that tests and
// the boot summary read state rather than a trace, and each loses that state
// on a power loss (the S3 resume path replays the boot script against it).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dxesim/hardware.h"

namespace dxesim {

// A device whose programmed state is lost when the chipset loses power.
struct VolatileChipsetDevice {
  virtual ~VolatileChipsetDevice();
  // Back to the power-on state.
  virtual void PowerLoss() = 0;
  // The state that a write of `value` to `port` programs, as text (e.g.
  // "counter 0: mode 3, low/high byte, binary, reload 0x0000"), for the
  // resume report's register-by-register comparison.
  virtual std::string StateReachedBy(std::uint16_t port, std::uint32_t value) const = 0;
};

// One 8259: the initialisation sequence ICW1-ICW4 through its command and
// data ports, the mask register (OCW1) and end-of-interrupt commands (OCW2).
struct Pic8259 {
  static constexpr std::uint8_t kIcw1 = 0x10;        // command byte with bit 4 set starts initialisation
  static constexpr std::uint8_t kIcw1NeedsIcw4 = 0x01;
  static constexpr std::uint8_t kIcw1Single = 0x02;  // no cascade: no ICW3
  static constexpr std::uint8_t kIcw1LevelTriggered = 0x08;
  static constexpr std::uint8_t kOcw3 = 0x08;        // command byte with bits 4:3 = 01
  static constexpr std::uint8_t kOcw2NonSpecificEoi = 0x20;
  static constexpr std::uint8_t kOcw2EoiMask = 0xE0;

  enum class Expect : std::uint8_t { kNothing, kIcw2, kIcw3, kIcw4 };

  bool initialised = false;  // a whole ICW sequence has been written since power-on
  Expect expect = Expect::kNothing;
  std::uint8_t icw1 = 0, vector_base = 0, icw3 = 0, icw4 = 0;
  std::uint8_t mask = 0;  // OCW1; bit n set = input n masked
  unsigned initialisations = 0;
  std::vector<std::uint8_t> eoi_commands;  // each OCW2 end-of-interrupt byte, in order

  void Command(std::uint8_t value);
  void Data(std::uint8_t value);
  std::string Describe() const;
};

// Master at 0x20/0x21, slave at 0xA0/0xA1; attach it at both.
class Pic8259Pair : public PortDevice, public VolatileChipsetDevice {
 public:
  static constexpr std::uint16_t kMasterCommand = 0x20, kMasterData = 0x21;
  static constexpr std::uint16_t kSlaveCommand = 0xA0, kSlaveData = 0xA1;

  std::uint32_t Read(std::uint16_t port, unsigned width) override;
  void Write(std::uint16_t port, unsigned width, std::uint32_t value) override;
  void PowerLoss() override;
  std::string StateReachedBy(std::uint16_t port, std::uint32_t value) const override;

  const Pic8259& master() const { return master_; }
  const Pic8259& slave() const { return slave_; }
  // Mask of IRQ 0-15: master in the low byte, slave in the high byte.
  std::uint16_t mask() const { return std::uint16_t(master_.mask | slave_.mask << 8); }

 private:
  Pic8259 master_, slave_;
};

// The edge/level control registers at 0x4D0 (IRQ 0-7) and 0x4D1 (IRQ 8-15):
// bit n set = level-triggered.
class ElcrDevice : public PortDevice, public VolatileChipsetDevice {
 public:
  static constexpr std::uint16_t kPort = 0x4D0;
  std::uint32_t Read(std::uint16_t port, unsigned width) override;
  void Write(std::uint16_t port, unsigned width, std::uint32_t value) override;
  void PowerLoss() override { registers_ = {}; }
  std::string StateReachedBy(std::uint16_t port, std::uint32_t value) const override;
  std::uint16_t value() const { return std::uint16_t(registers_[0] | registers_[1] << 8); }

 private:
  std::array<std::uint8_t, 2> registers_{};
};

// The 8254: the mode/command register at 0x43 and counters 0-2 at 0x40-0x42.
// A control word selects a counter, its access (latch, low byte, high byte,
// low then high), its mode and BCD counting; the reload value follows on the
// counter's port. Counters do not count (the model has no input clock): a
// read returns the reload value, a byte at a time as the access says.
class Pit8254 : public PortDevice, public VolatileChipsetDevice {
 public:
  static constexpr std::uint16_t kCounter0 = 0x40, kControl = 0x43;
  static constexpr unsigned kCounters = 3;
  enum class Access : std::uint8_t { kLatch = 0, kLowByte = 1, kHighByte = 2, kLowThenHigh = 3 };

  struct Counter {
    bool programmed = false;     // a control word and a whole reload value since power-on
    std::uint8_t control = 0;    // the last control word (0 before one)
    Access access = Access::kLatch;
    std::uint8_t mode = 0;       // 0-5
    bool bcd = false;
    std::uint16_t reload = 0;    // 0 means 65536 counts (binary)
    bool high_byte_next = false;  // low/high access: the next byte is the high one
    bool read_high_next = false;
  };

  std::uint32_t Read(std::uint16_t port, unsigned width) override;
  void Write(std::uint16_t port, unsigned width, std::uint32_t value) override;
  void PowerLoss() override { counters_ = {}; }
  std::string StateReachedBy(std::uint16_t port, std::uint32_t value) const override;

  const Counter& counter(unsigned index) const { return counters_.at(index); }
  static std::string Describe(unsigned index, const Counter& counter);

 private:
  std::array<Counter, kCounters> counters_{};
};

// The software-SMI command port 0xB2: each byte written there raises an SMI
// in the system-management firmware; the model records them.
class SoftwareSmiPort : public PortDevice {
 public:
  static constexpr std::uint16_t kPort = 0xB2;
  struct Smi {
    std::uint8_t value;
    std::string image;
    std::uint64_t time;  // the event clock when it was raised
  };
  explicit SoftwareSmiPort(Platform& platform) : platform_(platform) {}
  std::uint32_t Read(std::uint16_t port, unsigned width) override;
  void Write(std::uint16_t port, unsigned width, std::uint32_t value) override;
  const std::vector<Smi>& smis() const { return smis_; }

 private:
  Platform& platform_;
  std::uint8_t last_ = 0;
  std::vector<Smi> smis_;
};

// The PCH sideband register space: 16 MiB from 0xFD000000, a port ID in bits
// 23-16 and a register offset in bits 15-0.
inline constexpr std::uint64_t kPchSidebandBase = 0xFD000000;
inline constexpr std::uint64_t kPchSidebandSize = 0x01000000;

// The chipset devices attached to one hardware model.
struct Chipset {
  std::shared_ptr<Pic8259Pair> pic;
  std::shared_ptr<ElcrDevice> elcr;
  std::shared_ptr<Pit8254> pit;
  std::shared_ptr<SoftwareSmiPort> smi;
  std::shared_ptr<RegisterFileDevice> sideband;
};

// Attaches the devices to the platform's hardware model, the sideband space
// with these registers (absolute addresses, 4-byte aligned). Throws
// std::invalid_argument when one is outside the space.
Chipset& AttachChipset(Platform& platform, const std::map<std::uint64_t, std::uint32_t>& sideband_registers = {});
// The chipset attached to the platform, or null when none is.
Chipset* FindChipset(Platform& platform);

}  // namespace dxesim

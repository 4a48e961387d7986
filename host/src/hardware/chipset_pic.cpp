// The cascaded 8259 pair and the edge/level control registers.
#include <sstream>

#include "dxesim/chipset.h"
#include "dxesim/hex_text.h"

namespace dxesim {

VolatileChipsetDevice::~VolatileChipsetDevice() = default;

// Separates the command port's byte into ICW1, OCW2 and OCW3 by its marker bits. ICW1 is tested
// first because its remaining bits have other meanings.
void Pic8259::Command(std::uint8_t value) {
  if (value & kIcw1) {
    // ICW1 restarts initialisation: the mask is cleared and ICW2 follows.
    icw1 = value;
    mask = 0;
    icw3 = 0;
    icw4 = 0;
    expect = Expect::kIcw2;
    return;
  }
  if ((value & (kIcw1 | kOcw3)) == 0) {
    // OCW2: the end-of-interrupt commands are recorded.
    std::uint8_t command = value & kOcw2EoiMask;
    // The whole byte is stored, not the masked command, so the low bits that the mask drops stay
    // available.
    if (command == kOcw2NonSpecificEoi || command == 0x60 || command == 0xA0 || command == 0xE0)
      eoi_commands.push_back(value);
  }
  // OCW3 (register read select, special mask) changes nothing modelled.
}

// The meaning of a data byte depends on how far the sequence begun by ICW1 has come. With a
// cascaded ICW1 that asks for ICW4, writing 0x68, 0x04, 0x01, 0xFF sets the vector base, ICW3,
// ICW4 and then the mask.
void Pic8259::Data(std::uint8_t value) {
  switch (expect) {
    case Expect::kIcw2:
      // The low three bits are dropped, since the chip puts the request line number there: 0x6B is
      // stored as 0x68.
      vector_base = value & 0xF8;
      // A single chip has no cascade and so skips ICW3, and ICW4 is awaited just when ICW1
      // announced it.
      expect = (icw1 & kIcw1Single) == 0 ? Expect::kIcw3 : (icw1 & kIcw1NeedsIcw4) ? Expect::kIcw4 : Expect::kNothing;
      break;
    case Expect::kIcw3:
      icw3 = value;
      expect = (icw1 & kIcw1NeedsIcw4) ? Expect::kIcw4 : Expect::kNothing;
      break;
    case Expect::kIcw4:
      icw4 = value;
      expect = Expect::kNothing;
      break;
    case Expect::kNothing:
      mask = value;
      // Returning here keeps an ordinary mask write from being counted below as another finished
      // initialisation.
      return;
  }
  if (expect == Expect::kNothing) {
    initialised = true;
    ++initialisations;
  }
}

std::string Pic8259::Describe() const {
  std::ostringstream out;
  if (!initialised) {
    out << (expect == Expect::kNothing ? "not initialised" : "initialisation incomplete");
  } else {
    out << "ICW1 " << HexText(icw1, 2) << ", vector base " << HexText(vector_base, 2) << ", ICW3 " << HexText(icw3, 2)
        << ", ICW4 " << HexText(icw4, 2);
  }
  out << ", mask " << HexText(mask, 2);
  return out.str();
}

std::uint32_t Pic8259Pair::Read(std::uint16_t port, unsigned) {
  switch (port) {
    case kMasterData: return master_.mask;
    case kSlaveData: return slave_.mask;
    default: return 0;  // no request or in-service bits: nothing interrupts
  }
}

void Pic8259Pair::Write(std::uint16_t port, unsigned, std::uint32_t value) {
  auto byte = std::uint8_t(value);
  switch (port) {
    case kMasterCommand: master_.Command(byte); break;
    case kMasterData: master_.Data(byte); break;
    case kSlaveCommand: slave_.Command(byte); break;
    case kSlaveData: slave_.Data(byte); break;
    default: break;
  }
}

// Assigning fresh objects also drops the recorded EOI commands and the initialisation count, not
// just the register values.
void Pic8259Pair::PowerLoss() {
  master_ = {};
  slave_ = {};
}

std::string Pic8259Pair::StateReachedBy(std::uint16_t port, std::uint32_t) const {
  bool master = port == kMasterCommand || port == kMasterData;
  return (master ? "master: " : "slave: ") + (master ? master_ : slave_).Describe();
}

// Assembles the bytes with the lowest port in the lowest bits. Bytes past the last register read
// as zero.
std::uint32_t ElcrDevice::Read(std::uint16_t port, unsigned width) {
  std::uint32_t value = 0;
  for (unsigned i = 0; i < width && port - kPort + i < registers_.size(); ++i)
    value |= std::uint32_t(registers_[port - kPort + i]) << (8 * i);
  return value;
}

// Spreads a wide write over successive registers: a 16-bit 0x0C20 at the first port stores 0x20
// there and 0x0C in the next.
void ElcrDevice::Write(std::uint16_t port, unsigned width, std::uint32_t value) {
  for (unsigned i = 0; i < width && port - kPort + i < registers_.size(); ++i)
    registers_[port - kPort + i] = std::uint8_t(value >> (8 * i));
}

std::string ElcrDevice::StateReachedBy(std::uint16_t port, std::uint32_t) const {
  unsigned index = port == kPort ? 0 : 1;
  return "ELCR" + std::to_string(index + 1) + " " + HexText(registers_[index], 2);
}

}  // namespace dxesim

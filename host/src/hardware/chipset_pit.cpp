// The 8254 interval timer.
#include <sstream>

#include "dxesim/chipset.h"
#include "dxesim/events.h"
#include "dxesim/hex_text.h"

namespace dxesim {
namespace {

// Control word fields: counter select (bits 7-6; 3 is the read-back
// command), access (5-4), mode (3-1), BCD (0).
constexpr unsigned kSelectShift = 6;
constexpr unsigned kAccessShift = 4;
constexpr std::uint8_t kAccessMask = 0x3;
constexpr unsigned kModeShift = 1;
constexpr std::uint8_t kModeMask = 0x7;
constexpr std::uint8_t kBcd = 0x1;
constexpr unsigned kReadBack = 3;
// Modes 6 and 7 are aliases of modes 2 and 3.
constexpr std::uint8_t kModeAliasBit = 0x4;
// A three-bit mode field can hold 6 or 7, which Write folds back by clearing the alias bit.
constexpr std::uint8_t kHighestMode = 5;

const char* AccessText(Pit8254::Access access) {
  switch (access) {
    case Pit8254::Access::kLatch: return "latch";
    case Pit8254::Access::kLowByte: return "low byte";
    case Pit8254::Access::kHighByte: return "high byte";
    case Pit8254::Access::kLowThenHigh: return "low/high byte";
  }
  return "?";
}

}  // namespace

// Returns the programmed reload value, since no running count is kept here. In low/high access
// successive reads alternate between the two bytes, and the state for this is separate from the
// one used by writes.
std::uint32_t Pit8254::Read(std::uint16_t port, unsigned) {
  if (port == kControl) return 0xFF;  // the control register cannot be read
  Counter& c = counters_[port - kCounter0];
  switch (c.access) {
    case Access::kLowByte: return c.reload & 0xFF;
    case Access::kHighByte: return c.reload >> 8;
    default: {
      bool high = c.read_high_next;
      c.read_high_next = !high;
      return high ? c.reload >> 8 : c.reload & 0xFF;
    }
  }
}

void Pit8254::Write(std::uint16_t port, unsigned, std::uint32_t value) {
  auto byte = std::uint8_t(value);
  if (port == kControl) {
    // The top two bits choose the counter. For example 0x34 selects counter 0, low/high access,
    // mode 2 and binary counting.
    unsigned select = byte >> kSelectShift;
    // This must come before the array lookup, because 3 names a command and not a counter.
    if (select == kReadBack) return;
    Counter& c = counters_[select];
    auto access = static_cast<Access>((byte >> kAccessShift) & kAccessMask);
    if (access == Access::kLatch) return;  // a counter latch changes no programming
    std::uint8_t mode = (byte >> kModeShift) & kModeMask;
    // A mode field of 7 becomes 3 and 6 becomes 2. The raw byte kept in control still has the
    // alias bit.
    if (mode > kHighestMode) mode &= static_cast<std::uint8_t>(~kModeAliasBit);
    c.control = byte;
    c.access = access;
    c.mode = mode;
    c.bcd = (byte & kBcd) != 0;
    c.programmed = false;  // a new control word waits for its reload value
    // Both byte sequences restart at the low byte, so a half-finished reload or read under the old
    // control word does not carry over.
    c.high_byte_next = false;
    c.read_high_next = false;
    return;
  }
  Counter& c = counters_[port - kCounter0];
  // Zero can stand for "no control word" because a word with zero access bits is a latch command
  // and returns above before it is stored.
  if (c.control == 0) return;  // no control word since power-on: the byte goes nowhere
  switch (c.access) {
    case Access::kLowByte:
      c.reload = byte;
      c.programmed = true;
      break;
    case Access::kHighByte:
      // In single-byte access the other half of the reload value becomes zero, so one write
      // completes the programming.
      c.reload = std::uint16_t(byte << 8);
      c.programmed = true;
      break;
    case Access::kLowThenHigh:
      // The low byte comes first: 0x9C followed by 0x2E gives 0x2E9C. The counter does not count
      // as programmed until the second byte, and Describe reports the reload as incomplete in
      // between.
      if (!c.high_byte_next) {
        c.reload = std::uint16_t((c.reload & 0xFF00) | byte);
        c.high_byte_next = true;
      } else {
        c.reload = std::uint16_t((c.reload & 0x00FF) | byte << 8);
        c.high_byte_next = false;
        c.programmed = true;
      }
      break;
    case Access::kLatch: break;
  }
}

std::string Pit8254::Describe(unsigned index, const Counter& c) {
  std::ostringstream out;
  out << "counter " << index << ": ";
  if (c.control == 0 && !c.programmed) return out.str() + "not programmed";
  out << "mode " << unsigned(c.mode) << ", " << AccessText(c.access) << ", " << (c.bcd ? "BCD" : "binary")
      << ", reload " << HexText(c.reload, 4) << (c.programmed ? "" : " (reload incomplete)");
  return out.str();
}

std::string Pit8254::StateReachedBy(std::uint16_t port, std::uint32_t value) const {
  // For the control port the counter number comes from the value written, for the others from the
  // port itself.
  unsigned index = port == kControl ? (value >> kSelectShift) : unsigned(port - kCounter0);
  if (index >= kCounters) return "read-back command";
  return Describe(index, counters_[index]);
}

std::uint32_t SoftwareSmiPort::Read(std::uint16_t, unsigned) { return last_; }

// Keeps the low byte for later reads and logs each write with the image now named by PortCaller
// and the current event time. PortCaller names the writing image only while IoWrite is running the
// device.
void SoftwareSmiPort::Write(std::uint16_t, unsigned, std::uint32_t value) {
  last_ = std::uint8_t(value);
  smis_.push_back({last_, platform_.hardware().PortCaller(), platform_.events().Now()});
}

}  // namespace dxesim

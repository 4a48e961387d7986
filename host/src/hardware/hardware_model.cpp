/*
 * Routes simulated port, PCI configuration, MMIO and CPUID accesses to whatever stands behind
 * them. Port and MMIO accesses look up the attached range that holds the address and pass the call
 * to its device; MMIO falls back to mapped memory. The two PCI configuration mechanisms are
 * themselves devices, attached by the constructor, and both end in the same ConfigRead and
 * ConfigWrite. While tracing is on, accesses are logged with the name of the calling image, and
 * accesses that cannot be carried out may be recorded as faults instead of throwing.
 */
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "dxesim/hex_text.h"
#include "dxesim/hardware.h"
#include "dxesim/memory.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang announces the sanitizer through __has_feature, GCC through the predefined macro tested
// next. Either one switches on the check in Poisoned.
#define DXESIM_HARDWARE_ASAN 1
#endif
#endif
#if !defined(DXESIM_HARDWARE_ASAN) && defined(__SANITIZE_ADDRESS__)
#define DXESIM_HARDWARE_ASAN 1
#endif
#if defined(DXESIM_HARDWARE_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace dxesim {
namespace {

// Width 8 needs its own case, since a shift by all 64 bits is undefined.
std::uint64_t WidthMask(unsigned width) { return width >= 8 ? ~std::uint64_t(0) : (std::uint64_t(1) << (8 * width)) - 1; }

bool ValidPortWidth(unsigned width) { return width == 1 || width == 2 || width == 4; }
bool ValidMmioWidth(unsigned width) { return width == 1 || width == 2 || width == 4 || width == 8; }

// Packs the location into one map key: bus 1, device 2, function 3 becomes 0x113. Larger device or
// function numbers are cut to their fields and would alias another function.
std::uint32_t PciKey(std::uint8_t bus, std::uint8_t device, std::uint8_t function) {
  return std::uint32_t(bus) << 8 | std::uint32_t(device & 0x1F) << 3 | (function & 0x7);
}

// Fields of the configuration address register (port 0xCF8).
constexpr unsigned kAddressBusShift = 16;
constexpr unsigned kAddressDeviceShift = 11;
constexpr unsigned kAddressFunctionShift = 8;
constexpr std::uint32_t kAddressRegisterMask = 0xFC;
constexpr std::uint16_t kConfigPortCount = 4;

// Fields of an ECAM offset: bus << 20 | device << 15 | function << 12 | register.
constexpr unsigned kEcamBusShift = 20;
constexpr unsigned kEcamDeviceShift = 15;
constexpr unsigned kEcamFunctionShift = 12;
constexpr std::uint64_t kEcamRegisterMask = 0xFFF;

// Whether the memory model has poisoned any of these bytes (memory that was
// freed): touching it from the host would stop the sanitizer build, so the
// access is refused as a fault instead. Without the sanitizer freed memory
// is only pattern-filled and the access goes through.
bool Poisoned(std::uint64_t address, unsigned width) {
#if defined(DXESIM_HARDWARE_ASAN)
  // The sanitizer returns the address of the first poisoned byte, or null when the whole range may
  // be touched.
  return __asan_region_is_poisoned(reinterpret_cast<void*>(address), width) != nullptr;
#else
  (void)address;
  (void)width;
  return false;
#endif
}

// A static string gives port_caller_ a target that outlives every access, for use when no image is
// inside a port device.
const std::string& HostCaller() {
  static const std::string host = "host";
  return host;
}

// Names the calling image in PortCaller while a port device runs; put back
// even when the device ends the boot by throwing (a reset).
class CallerScope {
 public:
  // The old pointer is saved before the slot is overwritten, so nested accesses unwind to the
  // outer caller. Just the address of the image name is kept, so the string must outlive the
  // scope.
  CallerScope(const std::string*& slot, const std::string& image) : slot_(slot), saved_(slot) { slot_ = &image; }
  ~CallerScope() { slot_ = saved_; }
  // A copy would restore the slot a second time, possibly after another scope had changed it.
  CallerScope(const CallerScope&) = delete;
  CallerScope& operator=(const CallerScope&) = delete;

 private:
  const std::string*& slot_;
  const std::string* saved_;
};

}  // namespace

// Ports 0xCF8-0xCFB (the address register, reached by 32-bit accesses to
// 0xCF8) and 0xCFC-0xCFF (the data window onto the addressed doubleword).
class HardwareModel::PciConfigPorts : public PortDevice {
 public:
  explicit PciConfigPorts(HardwareModel& model) : model_(model) {}

  std::uint32_t Read(std::uint16_t port, unsigned width) override {
    if (port < kPciConfigDataPort) {
      // The address register answers only to a full 32-bit access at its first port. Other reads
      // below the data window give all ones, and other writes there are ignored.
      if (port == kPciConfigAddressPort && width == 4) return model_.config_address_;
      return std::uint32_t(WidthMask(width));
    }
    auto all_ones = std::uint32_t(WidthMask(width));
    std::uint32_t address = model_.config_address_;
    // With the enable bit clear the data window is not connected to configuration space: reads
    // float to all ones and writes are dropped.
    if ((address & kPciConfigEnable) == 0) return all_ones;
    unsigned lanes = Lanes(port, width);
    std::uint32_t value = model_.ConfigRead(Bus(address), Device(address), Function(address), Register(address, port),
                                            lanes);
    // Bytes of a wide access that fall past port 0xCFF reach nothing.
    return std::uint32_t((value & WidthMask(lanes)) | (all_ones & ~WidthMask(lanes)));
  }

  void Write(std::uint16_t port, unsigned width, std::uint32_t value) override {
    if (port < kPciConfigDataPort) {
      if (port == kPciConfigAddressPort && width == 4) model_.config_address_ = value;
      return;
    }
    std::uint32_t address = model_.config_address_;
    if ((address & kPciConfigEnable) == 0) return;
    unsigned lanes = Lanes(port, width);
    // Just the bytes inside the window are passed on, with the value cut to match.
    model_.ConfigWrite(Bus(address), Device(address), Function(address), Register(address, port), lanes,
                       std::uint32_t(value & WidthMask(lanes)));
  }

 private:
  // The cast keeps bits 23 to 16 and so discards the enable bit above them.
  static std::uint8_t Bus(std::uint32_t a) { return std::uint8_t(a >> kAddressBusShift); }
  static std::uint8_t Device(std::uint32_t a) { return std::uint8_t((a >> kAddressDeviceShift) & 0x1F); }
  static std::uint8_t Function(std::uint32_t a) { return std::uint8_t((a >> kAddressFunctionShift) & 0x7); }
  // The register field names a doubleword and the port adds the byte within it. Address 0x80000810
  // read through port 0xCFE reaches offset 0x12 of device 1.
  static std::uint16_t Register(std::uint32_t a, std::uint16_t port) {
    return std::uint16_t((a & kAddressRegisterMask) + (port - kPciConfigDataPort));
  }
  // Byte lanes of the access that lie inside the data window.
  static unsigned Lanes(std::uint16_t port, unsigned width) {
    // A four-byte access at 0xCFE has room for two bytes, so two lanes remain. The port is inside
    // the window here, which keeps the result at one or more.
    unsigned room = kPciConfigDataPort + kConfigPortCount - port;
    return width < room ? width : room;
  }

  HardwareModel& model_;
};

// The memory-mapped configuration window.
class HardwareModel::EcamWindow : public MmioDevice {
 public:
  explicit EcamWindow(HardwareModel& model) : model_(model) {}

  std::uint64_t Read(std::uint64_t offset, unsigned width) override {
    // Configuration accesses carry at most 32 bits, so a quadword is split in two and the second
    // half goes into the upper bits.
    if (width == 8) return Read(offset, 4) | Read(offset + 4, 4) << 32;
    return model_.ConfigRead(Bus(offset), Device(offset), Function(offset), Register(offset), width);
  }

  void Write(std::uint64_t offset, unsigned width, std::uint64_t value) override {
    if (width == 8) {
      // The low doubleword is written first, then the high one.
      Write(offset, 4, value & 0xFFFFFFFF);
      Write(offset + 4, 4, value >> 32);
      return;
    }
    model_.ConfigWrite(Bus(offset), Device(offset), Function(offset), Register(offset), width,
                       std::uint32_t(value));
  }

 private:
  static std::uint8_t Bus(std::uint64_t o) { return std::uint8_t(o >> kEcamBusShift); }
  static std::uint8_t Device(std::uint64_t o) { return std::uint8_t((o >> kEcamDeviceShift) & 0x1F); }
  static std::uint8_t Function(std::uint64_t o) { return std::uint8_t((o >> kEcamFunctionShift) & 0x7); }
  // Twelve bits reach 4096 bytes per function, where the port mechanism reaches 256. Offset
  // 0x113010 is bus 1, device 2, function 3, register 0x10.
  static std::uint16_t Register(std::uint64_t o) { return std::uint16_t(o & kEcamRegisterMask); }

  HardwareModel& model_;
};

HardwareModel::HardwareModel(Platform& platform) : platform_(platform), port_caller_(&HostCaller()) {
  // Both port ranges share one object, because the data ports act on the address that was written
  // through the address port. The value itself lives in the model.
  auto ports = std::make_shared<PciConfigPorts>(*this);
  AttachPorts(kPciConfigAddressPort, kConfigPortCount, ports);
  AttachPorts(kPciConfigDataPort, kConfigPortCount, ports);
  AttachMmio(kEcamBase, kEcamSize, std::make_shared<EcamWindow>(*this));
}

HardwareModel::~HardwareModel() = default;

// --- Ports ----------------------------------------------------------------------

void HardwareModel::AttachPorts(std::uint16_t first, std::uint16_t count, std::shared_ptr<PortDevice> device) {
  // The sum is formed in 32 bits so that it cannot wrap; a range may end exactly at port 0xFFFF.
  if (count == 0 || std::uint32_t(first) + count > 0x10000 || device == nullptr)
    throw std::invalid_argument("bad port range " + HexText(first) + "+" + std::to_string(count));
  // Attached ranges never overlap each other, so checking the nearest one on each side is enough.
  // This one starts at or after the new range.
  auto next = ports_.lower_bound(first);
  if (next != ports_.end() && next->first < std::uint32_t(first) + count)
    throw std::invalid_argument("ports " + HexText(first) + "+" + std::to_string(count) + " overlap ports from " +
                                HexText(next->first));
  // The range before may still reach into the new one: 0xCF8 with four ports conflicts with a new
  // range at 0xCFA.
  if (next != ports_.begin()) {
    auto prev = std::prev(next);
    if (std::uint32_t(prev->first) + prev->second.count > first)
      throw std::invalid_argument("ports " + HexText(first) + "+" + std::to_string(count) + " overlap ports from " +
                                  HexText(prev->first));
  }
  ports_.emplace(first, PortRange{count, std::move(device)});
}

// Takes the first port of a range as it was attached; a port in the middle of a range removes
// nothing.
void HardwareModel::DetachPorts(std::uint16_t first) { ports_.erase(first); }

PortDevice* HardwareModel::PortOwner(std::uint16_t port) {
  // The owner, if there is one, is the last range that starts at or below the port. Stepping back
  // from upper_bound finds it, and its length then decides.
  auto it = ports_.upper_bound(port);
  if (it == ports_.begin()) return nullptr;
  --it;
  if (std::uint32_t(it->first) + it->second.count <= port) return nullptr;
  return it->second.device.get();
}

std::uint32_t HardwareModel::IoRead(std::uint16_t port, unsigned width, const std::string& image) {
  auto all_ones = std::uint32_t(WidthMask(width));
  if (!ValidPortWidth(width)) {
    // A bad width is recorded as a fault and reaches neither the device nor the trace.
    platform_.faults().Record(image, "IoRead", "port read of width " + std::to_string(width) + " at " + HexText(port));
    return 0xFFFFFFFF;
  }
  PortDevice* device = PortOwner(port);
  std::uint32_t value = all_ones;
  if (device != nullptr) {
    const CallerScope caller(port_caller_, image);
    // The mask drops bits that a device returns beyond the requested width. A port without an
    // owner keeps the all-ones value.
    value = std::uint32_t(device->Read(port, width) & all_ones);
  }
  // A read is logged after the device has run, since the value is not known earlier. A device that
  // throws therefore leaves no entry.
  if (tracing_) port_trace_.push_back({port, std::uint8_t(width), false, value, Intern(image), interrupts_enabled_});
  return value;
}

void HardwareModel::IoWrite(std::uint16_t port, unsigned width, std::uint32_t value, const std::string& image) {
  if (!ValidPortWidth(width)) {
    platform_.faults().Record(image, "IoWrite", "port write of width " + std::to_string(width) + " at " + HexText(port));
    return;
  }
  value = std::uint32_t(value & WidthMask(width));
  // A write is logged before the device runs, so one that ends the boot by throwing, such as a
  // reset, still appears in the trace.
  if (tracing_) port_trace_.push_back({port, std::uint8_t(width), true, value, Intern(image), interrupts_enabled_});
  // Writes to a port without an owner are dropped without a fault, unlike MMIO writes that reach
  // nothing.
  if (PortDevice* device = PortOwner(port)) {
    const CallerScope caller(port_caller_, image);
    device->Write(port, width, value);
  }
}

// --- PCI configuration space ---------------------------------------------------------

PciFunction& HardwareModel::AddPciFunction(std::uint8_t bus, std::uint8_t device, std::uint8_t function) {
  // The range check must come before PciKey, which would turn device 32 into device 0.
  if (device > 31 || function > 7)
    throw std::invalid_argument("PCI device " + std::to_string(device) + " function " + std::to_string(function));
  // An existing function at this location is returned unchanged, so adding it twice does not reset
  // its registers.
  return pci_.try_emplace(PciKey(bus, device, function), bus, device, function).first->second;
}

PciFunction* HardwareModel::FindPciFunction(std::uint8_t bus, std::uint8_t device, std::uint8_t function) {
  if (device > 31 || function > 7) return nullptr;
  auto it = pci_.find(PciKey(bus, device, function));
  return it == pci_.end() ? nullptr : &it->second;
}

std::vector<PciFunction*> HardwareModel::PciFunctions() {
  std::vector<PciFunction*> functions;
  for (auto& [key, function] : pci_) functions.push_back(&function);
  return functions;
}

void HardwareModel::RemovePciFunction(std::uint8_t bus, std::uint8_t device, std::uint8_t function) {
  pci_.erase(PciKey(bus, device, function));
}

std::uint32_t HardwareModel::ConfigRead(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                                        std::uint16_t offset, unsigned width) {
  PciFunction* f = FindPciFunction(bus, device, function);
  // All ones is what a bus scan expects from an empty slot: a 16-bit vendor ID read gives 0xFFFF.
  if (f == nullptr) return std::uint32_t(WidthMask(width));
  return f->ConfigRead(offset, width);
}

void HardwareModel::ConfigWrite(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint16_t offset,
                                unsigned width, std::uint32_t value) {
  // A write to an absent function has no effect and records no fault.
  if (PciFunction* f = FindPciFunction(bus, device, function)) f->ConfigWrite(offset, width, value);
}

// --- MMIO ------------------------------------------------------------------------------

void HardwareModel::AttachMmio(std::uint64_t base, std::uint64_t size, std::shared_ptr<MmioDevice> device,
                               bool traced) {
  // The second test catches a region whose end wraps past the top of the address space. One that
  // ends exactly at the top gives a sum of zero and is refused too.
  if (size == 0 || base + size < base || device == nullptr)
    throw std::invalid_argument("bad MMIO region " + HexText(base) + "+" + HexText(size));
  // As with ports, the stored regions are disjoint, so only the neighbours on either side can
  // overlap.
  auto next = mmio_.lower_bound(base);
  if (next != mmio_.end() && next->first < base + size)
    throw std::invalid_argument("MMIO region " + HexText(base) + "+" + HexText(size) + " overlaps the region at " +
                                HexText(next->first));
  if (next != mmio_.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second.size > base)
      throw std::invalid_argument("MMIO region " + HexText(base) + "+" + HexText(size) + " overlaps the region at " +
                                  HexText(prev->first));
  }
  mmio_.emplace(base, MmioRegion{size, std::move(device), traced});
}

void HardwareModel::DetachMmio(std::uint64_t base) { mmio_.erase(base); }

const std::pair<const std::uint64_t, HardwareModel::MmioRegion>* HardwareModel::MmioOwner(
    std::uint64_t address) const {
  auto it = mmio_.upper_bound(address);
  if (it == mmio_.begin()) return nullptr;
  --it;
  // Comparing the distance from the base avoids computing an end address. The whole map entry is
  // returned because callers need the base to form the device offset.
  if (address - it->first >= it->second.size) return nullptr;
  return &*it;
}

std::uint64_t HardwareModel::MmioRead(std::uint64_t address, unsigned width, const std::string& image) {
  if (!ValidMmioWidth(width)) {
    platform_.faults().Record(image, "MmioRead", "MMIO read of width " + std::to_string(width) + " at " + HexText(address));
    return ~std::uint64_t(0);
  }
  std::uint64_t mask = WidthMask(width);
  // Devices are looked up before memory, so a region attached over mapped memory hides it.
  if (const auto* region = MmioOwner(address)) {
    std::uint64_t value = region->second.device->Read(address - region->first, width) & mask;
    // Regions attached as untraced are left out even while tracing is on.
    if (region->second.traced) Trace(address, width, false, value, image, MmioTarget::kDevice);
    return value;
  }
  if (platform_.memory().IsMapped(address, width)) {
    if (Poisoned(address, width)) {
      // The refused access is still traced, with the all-ones value that the caller receives.
      Trace(address, width, false, mask, image, MmioTarget::kRam);
      platform_.faults().Record(image, "MmioRead", "MMIO read of freed memory at " + HexText(address));
      return mask;
    }
    // Narrow reads fill just the low bytes on a little-endian host, so the rest must start at
    // zero.
    std::uint64_t value = 0;
    // Simulated memory is addressed by host pointer, which is why IsMapped and Poisoned have to
    // pass before this copy.
    std::memcpy(&value, reinterpret_cast<const void*>(address), width);
    Trace(address, width, false, value, image, MmioTarget::kRam);
    return value;
  }
  // Reading where nothing answers gives all ones and is traced but not recorded as a fault.
  Trace(address, width, false, mask, image, MmioTarget::kNothing);
  return mask;
}

void HardwareModel::MmioWrite(std::uint64_t address, unsigned width, std::uint64_t value, const std::string& image) {
  if (!ValidMmioWidth(width)) {
    platform_.faults().Record(image, "MmioWrite",
                              "MMIO write of width " + std::to_string(width) + " at " + HexText(address));
    return;
  }
  value &= WidthMask(width);
  if (const auto* region = MmioOwner(address)) {
    // Traced before the device runs, for the same reason as port writes: the device may throw.
    if (region->second.traced) Trace(address, width, true, value, image, MmioTarget::kDevice);
    region->second.device->Write(address - region->first, width, value);
    return;
  }
  if (platform_.memory().IsMapped(address, width)) {
    Trace(address, width, true, value, image, MmioTarget::kRam);
    if (Poisoned(address, width)) {
      // The write is recorded as a fault and the freed bytes stay untouched.
      platform_.faults().Record(image, "MmioWrite", "MMIO write to freed memory at " + HexText(address));
      return;
    }
    std::memcpy(reinterpret_cast<void*>(address), &value, width);
    return;
  }
  // Unlike a read from nowhere, a lost write is recorded as a fault, along with its value and
  // width.
  Trace(address, width, true, value, image, MmioTarget::kNothing);
  platform_.faults().Record(image, "MmioWrite",
                            "write of " + HexText(value) + " (" + std::to_string(width) + " bytes) to " + HexText(address) +
                                ", where there is no device and no memory");
}

void HardwareModel::Trace(std::uint64_t address, unsigned width, bool write, std::uint64_t value,
                          const std::string& image, MmioTarget target) {
  // Names are interned only while tracing, so untraced runs skip the lookup.
  if (tracing_) mmio_trace_.push_back({address, std::uint8_t(width), write, value, Intern(image), target});
}

std::string_view HardwareModel::Intern(const std::string& image) {
  // Accesses come in runs from one image: most find the name given last.
  if (image == last_image_) return last_image_;
  // Trace entries hold views of these stored strings rather than copies, so names must stay in the
  // set as long as an entry may refer to them.
  auto it = image_names_.find(image);
  if (it == image_names_.end()) it = image_names_.insert(image).first;
  // The view must point at the stored string and not at the argument, which may be gone by the
  // next call.
  last_image_ = *it;
  return last_image_;
}

// The interned names are kept, since last_image_ still points at one of them.
void HardwareModel::ClearTraces() {
  port_trace_.clear();
  mmio_trace_.clear();
}

// --- Processor -------------------------------------------------------------------------

void HardwareModel::SetCpuid(std::uint32_t leaf, std::uint32_t subleaf, hw::CpuidResult result, bool uses_subleaf) {
  // The two kinds are stored apart, so setting one does not remove the other for the same leaf.
  if (uses_subleaf) {
    cpuid_[{leaf, subleaf}] = result;
  } else {
    cpuid_any_subleaf_[leaf] = result;
  }
}

hw::CpuidResult HardwareModel::Cpuid(std::uint32_t leaf, std::uint32_t subleaf) const {
  // An exact leaf and subleaf match wins over an entry for the whole leaf. A leaf with neither
  // reads as all zeros.
  if (auto it = cpuid_.find({leaf, subleaf}); it != cpuid_.end()) return it->second;
  if (auto it = cpuid_any_subleaf_.find(leaf); it != cpuid_any_subleaf_.end()) return it->second;
  return {};
}

std::uint64_t HardwareModel::ReadFlags() const {
  // Just the interrupt flag follows the model's state; the reserved bit is set in every result, as
  // on a real processor.
  return kFlagsReservedOne | (interrupts_enabled_ ? hw::kInterruptFlag : 0);
}

}  // namespace dxesim

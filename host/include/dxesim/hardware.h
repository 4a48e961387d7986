// The board's hardware: port bus, PCI configuration space, MMIO regions, CPUID, interrupt flag.
//
// The drivers reach all of it through the seam (common/include/hw/seam.h),
// whose host functions route here and name the calling image. Boards and
// tests attach devices, fill configuration space and read the traces.
//
// Semantics, as on the real machine:
// - Ports nobody claims read all ones and drop writes.
// - PCI configuration space of every function (4 KiB) is reached through
//   ports 0xCF8 (address, 32-bit accesses only) and 0xCFC-0xCFF (data, byte
//   lanes from the port offset), and through the ECAM window at 0xF0000000
//   (buses 0-127). Absent functions read all ones and drop writes.
// - MMIO goes to the device attached at the address, else to simulated RAM
//   when the address is mapped, else to nothing: a read of nothing returns
//   all ones (probing an absent device is legal), a write to nothing is
//   dropped and recorded as a platform fault (the board has no such device,
//   so the driver wrote to a wrong address). In the sanitizer build an
//   access to freed simulated memory is refused as a fault as well.
// - Each port and MMIO access is traced in order with the calling image,
//   unless tracing is switched off (SetTracing).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dxesim/platform.h"
#include "hw/seam.h"

namespace dxesim {

// A device on the I/O port bus. `port` is the first port of the access; an
// access of `width` bytes covers port .. port + width - 1.
struct PortDevice {
  virtual ~PortDevice();
  virtual std::uint32_t Read(std::uint16_t port, unsigned width) = 0;
  virtual void Write(std::uint16_t port, unsigned width, std::uint32_t value) = 0;
};

// A device in the MMIO address space; `offset` is relative to the base it is
// attached at.
struct MmioDevice {
  virtual ~MmioDevice();
  virtual std::uint64_t Read(std::uint64_t offset, unsigned width) = 0;
  virtual void Write(std::uint64_t offset, unsigned width, std::uint64_t value) = 0;
};

struct PortAccess {
  std::uint16_t port;
  std::uint8_t width;  // bytes: 1, 2 or 4
  bool write;
  std::uint32_t value;     // written, or returned by the read
  std::string_view image;  // calling image, "host" for the test or tool (held by the model)
  bool interrupts_enabled = true;  // the interrupt flag at the time of the access
};

enum class MmioTarget : std::uint8_t {
  kDevice,   // an attached device
  kRam,      // simulated memory
  kNothing,  // no device and no memory: reads all ones, writes dropped
};

struct MmioAccess {
  std::uint64_t address;
  std::uint8_t width;  // bytes: 1, 2, 4 or 8
  bool write;
  std::uint64_t value;     // written, or returned by the read
  std::string_view image;  // held by the model, like PortAccess::image
  MmioTarget target = MmioTarget::kDevice;
};

// Remembers the last value written to each of its ports and returns it on
// reads (masked to the read's width). For tests and simple boards.
class LatchPortDevice : public PortDevice {
 public:
  explicit LatchPortDevice(std::uint32_t initial = 0) : initial_(initial) {}
  std::uint32_t Read(std::uint16_t port, unsigned width) override;
  void Write(std::uint16_t port, unsigned width, std::uint32_t value) override;
  // Last value written to `port`, or the initial value.
  std::uint32_t Value(std::uint16_t port) const;
  unsigned writes() const { return writes_; }

 private:
  std::uint32_t initial_;
  std::map<std::uint16_t, std::uint32_t> values_;
  unsigned writes_ = 0;
};

// One PCI function's 4 KiB configuration space.
class PciFunction {
 public:
  static constexpr std::size_t kConfigSize = 4096;
  // Called after every software write (ports or ECAM) has been stored, with
  // the offset, width and value of the write. A hook may change the space
  // with the Set* members (e.g. to model write-one-to-clear bits).
  using WriteHook = std::function<void(PciFunction& function, std::uint16_t offset, unsigned width,
                                       std::uint32_t value)>;

  PciFunction(std::uint8_t bus, std::uint8_t device, std::uint8_t function);

  std::uint8_t bus() const { return bus_; }
  std::uint8_t device() const { return device_; }
  std::uint8_t function() const { return function_; }

  // Board and test side: set contents regardless of the write masks.
  // Offsets past the space throw std::out_of_range.
  PciFunction& SetIds(std::uint16_t vendor_id, std::uint16_t device_id);
  PciFunction& SetByte(std::uint16_t offset, std::uint8_t value);
  PciFunction& SetWord(std::uint16_t offset, std::uint16_t value);
  PciFunction& SetDword(std::uint16_t offset, std::uint32_t value);
  std::uint8_t Byte(std::uint16_t offset) const;
  std::uint16_t Word(std::uint16_t offset) const;
  std::uint32_t Dword(std::uint16_t offset) const;
  std::uint16_t vendor_id() const { return Word(0x00); }
  std::uint16_t device_id() const { return Word(0x02); }

  // Which bits of the byte at `offset` software may change. By default every
  // byte is writable except the identification bytes (vendor and device ID,
  // revision and class code, header type).
  PciFunction& SetWriteMask(std::uint16_t offset, std::uint8_t mask);
  std::uint8_t WriteMask(std::uint16_t offset) const;
  PciFunction& SetWriteHook(WriteHook hook);

  // Software accesses. Bytes past the end of the space read all ones and are
  // not written.
  std::uint32_t ConfigRead(std::uint16_t offset, unsigned width) const;
  void ConfigWrite(std::uint16_t offset, unsigned width, std::uint32_t value);

 private:
  // The header (the first 256 bytes, all the configuration ports reach) is
  // held in the function; the extended space only once a byte of it is set,
  // and a table of write masks only once one differs from the default: a
  // board's functions rarely have either, and each function made would
  // otherwise be two 4 KiB tables filled.
  static constexpr std::size_t kHeaderSize = 256;
  using ExtendedSpace = std::array<std::uint8_t, kConfigSize - kHeaderSize>;
  using WriteMasks = std::array<std::uint8_t, kConfigSize>;
  std::uint8_t Stored(std::size_t offset) const;
  void Store(std::size_t offset, std::uint8_t value);
  std::uint8_t MaskAt(std::size_t offset) const;

  std::uint8_t bus_, device_, function_;
  std::array<std::uint8_t, kHeaderSize> header_{};
  std::unique_ptr<ExtendedSpace> extended_;  // null: all zeros
  std::unique_ptr<WriteMasks> write_masks_;  // null: the default masks
  WriteHook hook_;
};

// An I/O APIC: the index register IOREGSEL at +0x00 (8-bit) and the data
// window IOWIN at +0x10 (32-bit). Register 0 holds the ID (bits 27-24),
// register 1 the version (bits 7-0) and the highest redirection entry (bits
// 23-16, inputs - 1), register 2 the arbitration ID; registers 0x10 + 2n and
// 0x11 + 2n are the low and high halves of redirection entry n, which start
// masked. Attach it with a 4 KiB window (e.g. at 0xFEC00000).
class IoApicDevice : public MmioDevice {
 public:
  static constexpr std::uint64_t kWindowSize = 0x1000;
  static constexpr std::uint64_t kIoRegSel = 0x00;
  static constexpr std::uint64_t kIoWin = 0x10;
  static constexpr std::uint64_t kEoi = 0x40;
  static constexpr std::uint8_t kIdRegister = 0x00;
  static constexpr std::uint8_t kVersionRegister = 0x01;
  static constexpr std::uint8_t kArbitrationRegister = 0x02;
  static constexpr std::uint8_t kRedirectionTable = 0x10;
  static constexpr std::uint32_t kRedirectionMasked = 1u << 16;

  // `inputs` is 1-120 (the redirection registers end at index 0xFF); the ID
  // has 4 bits. Other values throw std::invalid_argument.
  explicit IoApicDevice(std::uint8_t id, unsigned inputs = 24, std::uint8_t version = 0x20);

  std::uint64_t Read(std::uint64_t offset, unsigned width) override;
  void Write(std::uint64_t offset, unsigned width, std::uint64_t value) override;

  // The indirect register `index` as software would read it (0 when none).
  std::uint32_t Register(std::uint8_t index) const;
  std::uint64_t RedirectionEntry(unsigned input) const;
  std::uint8_t id() const { return id_; }
  unsigned inputs() const { return unsigned(redirection_.size()); }
  std::uint8_t selected() const { return select_; }

 private:
  void WriteRegister(std::uint8_t index, std::uint32_t value);

  std::uint8_t id_;
  std::uint8_t version_;
  std::uint8_t select_ = 0;
  std::vector<std::uint64_t> redirection_;
};

// Sparse 32-bit registers, e.g. the PCH sideband space at 0xFD000000.
// Registers a board sets read back their value; others read `unset_value`.
// Software writes are stored (byte lanes of the containing register).
class RegisterFileDevice : public MmioDevice {
 public:
  explicit RegisterFileDevice(std::uint32_t unset_value = 0xFFFFFFFF) : unset_(unset_value) {}
  std::uint64_t Read(std::uint64_t offset, unsigned width) override;
  void Write(std::uint64_t offset, unsigned width, std::uint64_t value) override;

  // `offset` must be 4-byte aligned (else std::invalid_argument).
  void Set(std::uint64_t offset, std::uint32_t value);
  std::uint32_t Get(std::uint64_t offset) const;
  bool Has(std::uint64_t offset) const { return registers_.count(offset) != 0; }

 private:
  std::uint32_t unset_;
  std::map<std::uint64_t, std::uint32_t> registers_;
};

class HardwareModel {
 public:
  static constexpr std::uint16_t kPciConfigAddressPort = 0xCF8;
  static constexpr std::uint16_t kPciConfigDataPort = 0xCFC;
  static constexpr std::uint32_t kPciConfigEnable = 0x80000000;
  static constexpr std::uint64_t kEcamBase = 0xF0000000;
  static constexpr unsigned kEcamBuses = 128;
  static constexpr std::uint64_t kEcamSize = std::uint64_t(kEcamBuses) << 20;
  // ReadFlags: bit 1 always reads one; bit 9 is the interrupt flag.
  static constexpr std::uint64_t kFlagsReservedOne = 0x2;

  explicit HardwareModel(Platform& platform);
  ~HardwareModel();
  HardwareModel(const HardwareModel&) = delete;
  HardwareModel& operator=(const HardwareModel&) = delete;

  // --- Ports ------------------------------------------------------------------
  // Claims ports first .. first + count - 1. Overlapping another device (the
  // PCI ports included) throws std::invalid_argument.
  void AttachPorts(std::uint16_t first, std::uint16_t count, std::shared_ptr<PortDevice> device);
  void DetachPorts(std::uint16_t first);
  // Accesses, traced; `image` names the caller. Widths other than 1, 2 and 4
  // are refused with a fault (reads return all ones).
  std::uint32_t IoRead(std::uint16_t port, unsigned width, const std::string& image = "host");
  void IoWrite(std::uint16_t port, unsigned width, std::uint32_t value, const std::string& image = "host");
  const std::vector<PortAccess>& PortTrace() const { return port_trace_; }
  // While a port device handles an access, the calling image (for a device
  // that records who wrote to it); "host" otherwise. Traced or not.
  const std::string& PortCaller() const { return *port_caller_; }

  // --- PCI configuration space -------------------------------------------------
  // Adds the function (or returns the one already there); its address stays
  // valid for the model's life.
  PciFunction& AddPciFunction(std::uint8_t bus, std::uint8_t device, std::uint8_t function);
  PciFunction* FindPciFunction(std::uint8_t bus, std::uint8_t device, std::uint8_t function);
  void RemovePciFunction(std::uint8_t bus, std::uint8_t device, std::uint8_t function);
  // Every function added, in bus/device/function order.
  std::vector<PciFunction*> PciFunctions();
  // Value of the configuration address register (port 0xCF8), untraced.
  std::uint32_t PciConfigAddress() const { return config_address_; }

  // --- MMIO ---------------------------------------------------------------------
  // Claims [base, base + size). Overlapping another region (the ECAM window
  // included) throws std::invalid_argument; a region may cover RAM, and then
  // takes precedence over it. `traced` false keeps the region's accesses out
  // of the MMIO trace (for bulk windows such as a frame buffer).
  void AttachMmio(std::uint64_t base, std::uint64_t size, std::shared_ptr<MmioDevice> device,
                  bool traced = true);
  void DetachMmio(std::uint64_t base);
  // Widths other than 1, 2, 4 and 8 are refused with a fault.
  std::uint64_t MmioRead(std::uint64_t address, unsigned width, const std::string& image = "host");
  void MmioWrite(std::uint64_t address, unsigned width, std::uint64_t value, const std::string& image = "host");
  const std::vector<MmioAccess>& MmioTrace() const { return mmio_trace_; }

  void ClearTraces();
  // Whether accesses are recorded in the traces (on by default). Off, an
  // access costs no record; for runs that never read the traces (fuzzing).
  void SetTracing(bool on) { tracing_ = on; }
  bool tracing() const { return tracing_; }

  // --- Processor ----------------------------------------------------------------
  // Sets the result of CPUID `leaf`. When `uses_subleaf` is false the result
  // answers every sub-leaf of that leaf; otherwise only `subleaf`. Leaves and
  // sub-leaves nobody set return zeros.
  void SetCpuid(std::uint32_t leaf, std::uint32_t subleaf, hw::CpuidResult result, bool uses_subleaf = true);
  hw::CpuidResult Cpuid(std::uint32_t leaf, std::uint32_t subleaf) const;

  // The interrupt flag starts set, as at TPL_APPLICATION.
  bool InterruptsEnabled() const { return interrupts_enabled_; }
  void SetInterruptsEnabled(bool enabled) { interrupts_enabled_ = enabled; }
  std::uint64_t ReadFlags() const;

 private:
  class PciConfigPorts;
  class EcamWindow;
  struct PortRange {
    std::uint16_t count;
    std::shared_ptr<PortDevice> device;
  };
  struct MmioRegion {
    std::uint64_t size;
    std::shared_ptr<MmioDevice> device;
    bool traced;
  };

  // The device claiming `port`, or null.
  PortDevice* PortOwner(std::uint16_t port);
  // The region holding `address` (base and region), or null.
  const std::pair<const std::uint64_t, MmioRegion>* MmioOwner(std::uint64_t address) const;
  // Configuration-space access to bus/device/function at `offset`, used by
  // both the port and the ECAM paths.
  std::uint32_t ConfigRead(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint16_t offset,
                           unsigned width);
  void ConfigWrite(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint16_t offset,
                   unsigned width, std::uint32_t value);

  // Records an MMIO access when tracing is on.
  void Trace(std::uint64_t address, unsigned width, bool write, std::uint64_t value, const std::string& image,
             MmioTarget target);
  // One copy of each calling image's name, which the trace records view.
  std::string_view Intern(const std::string& image);

  Platform& platform_;
  std::map<std::uint16_t, PortRange> ports_;  // first port -> range
  std::map<std::uint64_t, MmioRegion> mmio_;  // base -> region
  // bus << 8 | device << 3 | function; a map's nodes keep each function in
  // place (callers hold references to them).
  std::map<std::uint32_t, PciFunction> pci_;
  std::uint32_t config_address_ = 0;
  std::vector<PortAccess> port_trace_;
  std::vector<MmioAccess> mmio_trace_;
  bool tracing_ = true;
  std::set<std::string, std::less<>> image_names_;
  std::string_view last_image_;  // the name Intern gave last
  const std::string* port_caller_;
  std::map<std::pair<std::uint32_t, std::uint32_t>, hw::CpuidResult> cpuid_;  // (leaf, subleaf)
  std::map<std::uint32_t, hw::CpuidResult> cpuid_any_subleaf_;                 // leaf
  bool interrupts_enabled_ = true;
};

}  // namespace dxesim

/*
 * Models the PCI root bridge I/O protocol: configuration-space accesses go to the hardware model,
 * attributes and resource descriptors are answered from the description, and members that are not
 * modelled return EFI_UNSUPPORTED. The protocol table sits in an Instance beside a back pointer,
 * which is how a service gets from This to its object once This is known to be installed.
 * Installing builds the object, fills in its device path and publishes both on one handle. The
 * object must keep its address from then on, because the back pointer and the installed interfaces
 * refer to it.
 */
#include "dxesim/standins/pci_root_bridge_io.h"

#include <cstring>

#include "acpi/address_space_descriptor.h"
#include "dxesim/handles.h"
#include "dxesim/hardware.h"
#include "dxesim/standins/keep_alive.h"
#include "installed_instance.h"
#include "pci_config_transfer.h"

namespace dxesim::standins {
namespace {

// Eight bytes lets the 64-bit widths through TransferShape.
constexpr unsigned kWidestAccess = 8;
constexpr std::uint8_t kLastDevice = 31;
constexpr std::uint8_t kLastFunction = 7;

// reg is 32 bits wide so that an oversized extended register reaches the range check intact
// instead of being cut down to a valid one.
struct RootBridgeAddress {
  std::uint8_t bus, device, function;
  std::uint32_t reg;
};

// The low byte names the register only while the upper dword is zero. 0x00020310 is bus 0, device
// 2, function 3, register 0x10; with 0x100 in the upper dword the register is 0x100 and the low
// byte is ignored.
RootBridgeAddress Decode(UINT64 address) {
  const auto extended = std::uint32_t(address >> 32);
  return {std::uint8_t(address >> 24), std::uint8_t(address >> 16), std::uint8_t(address >> 8),
          extended != 0 ? extended : std::uint32_t(address & 0xFF)};
}

EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR Descriptor(UINT8 type, UINT8 specific, UINT64 min, UINT64 length) {
  EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR d{};
  d.Desc = ACPI_QWORD_ADDRESS_SPACE_DESCRIPTOR;
  d.Len = EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR_LENGTH;
  d.ResType = type;
  d.SpecificFlag = specific;
  d.AddrRangeMin = min;
  // The maximum is inclusive: base 0xE0000000 with length 0x10000000 ends at 0xEFFFFFFF. A zero
  // length would put the end below the start, so callers leave empty windows out.
  d.AddrRangeMax = min + length - 1;
  d.AddrLen = length;
  return d;
}

// Copies the raw bytes of the object, so T has to be a packed, trivially copyable structure for
// the descriptors to follow each other without gaps.
template <typename T>
void Append(std::vector<std::uint8_t>& out, const T& value) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

}  // namespace

// The bus range and the end tag are always present, while an I/O or memory window appears only if
// its length is not zero. Buses 0 to 255 give a bus length of 256.
std::vector<std::uint8_t> RootBridgeDescriptors(const PciRootBridgeDescription& d) {
  std::vector<std::uint8_t> out;
  Append(out, Descriptor(ACPI_ADDRESS_SPACE_TYPE_BUS, 0, d.bus_first, UINT64(d.bus_last) - d.bus_first + 1));
  if (d.io.length != 0) Append(out, Descriptor(ACPI_ADDRESS_SPACE_TYPE_IO, 0, d.io.base, d.io.length));
  if (d.memory.length != 0) Append(out, Descriptor(ACPI_ADDRESS_SPACE_TYPE_MEM, 0, d.memory.base, d.memory.length));
  if (d.prefetchable_memory.length != 0) {
    Append(out, Descriptor(ACPI_ADDRESS_SPACE_TYPE_MEM, EFI_ACPI_MEMORY_RESOURCE_SPECIFIC_FLAG_CACHEABLE_PREFETCHABLE,
                           d.prefetchable_memory.base, d.prefetchable_memory.length));
  }
  // ACPI accepts a zero checksum in the end tag as valid, so none is computed.
  Append(out, EFI_ACPI_END_TAG_DESCRIPTOR{ACPI_END_TAG_DESCRIPTOR, 0});
  return out;
}

// Static members can be stored in the protocol table as plain function pointers; This is their
// only way back to the object.
struct PciRootBridgeIoServices {
  using Protocol = EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL;
  using Width = EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH;

  // The stand-in behind This when This is an installed instance; else a
  // fault and null (This is never read through before that).
  static PciRootBridgeIo* Self(const ServiceCall& call, Protocol* This) {
    if (!IsInstalledInstance(call, This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, "EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL"))
      return nullptr;
    // The cast relies on the protocol being at the start of Instance, so that both share one
    // address.
    return reinterpret_cast<PciRootBridgeIo::Instance*>(This)->self;
  }

  // Common path of Pci.Read and Pci.Write. The arguments are checked before the hardware model is
  // touched, so a refused call moves nothing. The return address is taken in the two entry
  // functions, because taken here it would point into them and not at their caller.
  static EFI_STATUS PciTransfer(const char* service, const void* return_address, Protocol* This, Width width,
                                UINT64 address, UINTN count, VOID* buffer, bool write) {
    ServiceCall call(service, return_address);
    PciRootBridgeIo* self = Self(call, This);
    if (self == nullptr) return EFI_INVALID_PARAMETER;
    std::optional<PciTransferShape> shape = TransferShape(width, kWidestAccess);
    if (!shape) return EFI_INVALID_PARAMETER;
    const RootBridgeAddress a = Decode(address);
    const PciRootBridgeDescription& d = self->description_;
    // The address has eight bits each for device and function, but a bus has 32 devices and a
    // device 8 functions; device 0x20 is refused here.
    if (a.bus < d.bus_first || a.bus > d.bus_last || a.device > kLastDevice || a.function > kLastFunction)
      return EFI_INVALID_PARAMETER;
    // Bounding count before it is multiplied by the size keeps the span and buffer sums below from
    // overflowing. It also limits FIFO transfers, whose span does not grow with count.
    if (a.reg % shape->size != 0 || count > PciFunction::kConfigSize) return EFI_INVALID_PARAMETER;
    // A 4-byte access at 0xFFC reaches exactly 0x1000 and passes with count 1; count 2 reaches
    // 0x1004 and is refused. The sum is 64 bits wide, so a huge register cannot wrap, and the
    // later cast to 16 bits loses nothing.
    if (a.reg + TransferSpan(*shape, count) > PciFunction::kConfigSize) return EFI_INVALID_PARAMETER;
    const std::uint64_t bytes = TransferBufferBytes(*shape, count);
    // With a count of zero the buffer is not looked at, so it may be null.
    if (bytes != 0 && !call.Usable(buffer, bytes, "Buffer")) return EFI_INVALID_PARAMETER;
    // The configured failure applies to reads only, and only once the arguments have passed, so
    // bad arguments still give EFI_INVALID_PARAMETER.
    if (!write && EFI_ERROR(self->fail_reads_with_)) return self->fail_reads_with_;
    TransferConfig(call.platform.hardware(), a.bus, a.device, a.function, std::uint16_t(a.reg), *shape, count,
                   buffer, write);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI PciRead(Protocol* This, Width width, UINT64 address, UINTN count, VOID* buffer) {
    return PciTransfer("EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL.Pci.Read", __builtin_return_address(0), This, width,
                       address, count, buffer, false);
  }
  static EFI_STATUS EFIAPI PciWrite(Protocol* This, Width width, UINT64 address, UINTN count, VOID* buffer) {
    return PciTransfer("EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL.Pci.Write", __builtin_return_address(0), This, width,
                       address, count, buffer, true);
  }

  static EFI_STATUS EFIAPI GetAttributes(Protocol* This, UINT64* supports, UINT64* attributes) {
    ServiceCall call("EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL.GetAttributes", __builtin_return_address(0));
    PciRootBridgeIo* self = Self(call, This);
    if (self == nullptr) return EFI_INVALID_PARAMETER;
    // Either output may be null, but not both.
    if (supports == nullptr && attributes == nullptr) return EFI_INVALID_PARAMETER;
    // Both pointers are checked before either is written, so a refused call leaves no half result.
    if ((supports != nullptr && !call.Usable(supports, sizeof(*supports), "Supports")) ||
        (attributes != nullptr && !call.Usable(attributes, sizeof(*attributes), "Attributes")))
      return EFI_INVALID_PARAMETER;
    if (supports != nullptr) *supports = self->description_.supported_attributes;
    if (attributes != nullptr) *attributes = self->description_.attributes;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI Configuration(Protocol* This, VOID** resources) {
    ServiceCall call("EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL.Configuration", __builtin_return_address(0));
    PciRootBridgeIo* self = Self(call, This);
    if (self == nullptr) return EFI_INVALID_PARAMETER;
    if (!call.Usable(resources, sizeof(*resources), "Resources")) return EFI_INVALID_PARAMETER;
    // Only calls with valid arguments are counted. The caller gets a pointer to the object's own
    // bytes, not a copy, and must not free it.
    ++self->configuration_calls_;
    *resources = self->descriptors_.get();
    return EFI_SUCCESS;
  }

  // Members that move data outside configuration space: not modelled.
  static EFI_STATUS EFIAPI Poll(Protocol* This, Width, UINT64, UINT64, UINT64, UINT64, UINT64*) {
    return Unsupported("EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL.PollMem/PollIo", __builtin_return_address(0), This);
  }
  static EFI_STATUS EFIAPI Access(Protocol* This, Width, UINT64, UINTN, VOID*) {
    return Unsupported("EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL.Mem/Io", __builtin_return_address(0), This);
  }
  static EFI_STATUS EFIAPI CopyMem(Protocol* This, Width, UINT64, UINT64, UINTN) {
    return Unsupported("EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL.CopyMem", __builtin_return_address(0), This);
  }
  static EFI_STATUS EFIAPI Map(Protocol* This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION, VOID*, UINTN*,
                               EFI_PHYSICAL_ADDRESS*, VOID**) {
    return Unsupported("EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL.Map", __builtin_return_address(0), This);
  }
  static EFI_STATUS EFIAPI Unmap(Protocol* This, VOID*) {
    return Unsupported("EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL.Unmap", __builtin_return_address(0), This);
  }
  static EFI_STATUS EFIAPI AllocateBuffer(Protocol* This, EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN, VOID**,
                                          UINT64) {
    return Unsupported("EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL.AllocateBuffer", __builtin_return_address(0), This);
  }
  static EFI_STATUS EFIAPI FreeBuffer(Protocol* This, UINTN, VOID*) {
    return Unsupported("EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL.FreeBuffer", __builtin_return_address(0), This);
  }
  static EFI_STATUS EFIAPI SetAttributes(Protocol* This, UINT64, UINT64*, UINT64*) {
    return Unsupported("EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL.SetAttributes", __builtin_return_address(0), This);
  }
  static EFI_STATUS EFIAPI Flush(Protocol* This) {
    ServiceCall call("EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL.Flush", __builtin_return_address(0));
    // Configuration writes are carried out before PciWrite returns, so nothing is pending here and
    // only This is checked.
    return Self(call, This) == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
  }
  static EFI_STATUS Unsupported(const char* service, const void* return_address, Protocol* This) {
    ServiceCall call(service, return_address);
    // Called for the fault it raises on a bad This; the result is ignored and the status stays
    // EFI_UNSUPPORTED.
    Self(call, This);
    return EFI_UNSUPPORTED;
  }
};

PciRootBridgeIo::PciRootBridgeIo(const PciRootBridgeDescription& description) : description_(description) {
  using S = PciRootBridgeIoServices;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL& p = instance_.protocol;
  p.PollMem = S::Poll;
  p.PollIo = S::Poll;
  // One function serves as both read and write, since the signatures match and neither moves data.
  p.Mem = {S::Access, S::Access};
  p.Io = {S::Access, S::Access};
  p.Pci = {S::PciRead, S::PciWrite};
  p.CopyMem = S::CopyMem;
  p.Map = S::Map;
  p.Unmap = S::Unmap;
  p.AllocateBuffer = S::AllocateBuffer;
  p.FreeBuffer = S::FreeBuffer;
  p.Flush = S::Flush;
  p.GetAttributes = S::GetAttributes;
  p.SetAttributes = S::SetAttributes;
  p.Configuration = S::Configuration;
  p.SegmentNumber = description.segment;
  // Ties the object to its address: in a copied or moved object this would still point at the old
  // one.
  instance_.self = this;
  SetConfigurationBytes(RootBridgeDescriptors(description));
}

// Replaces the whole list with the bytes as given, without checking their format. The old array is
// released, so a pointer handed out earlier by Configuration no longer holds.
void PciRootBridgeIo::SetConfigurationBytes(const std::vector<std::uint8_t>& bytes) {
  descriptors_size_ = bytes.size();
  // An empty list still gets one zeroed byte, so Configuration returns a pointer that can be read,
  // while the recorded size stays 0.
  descriptors_ = std::make_unique<std::uint8_t[]>(descriptors_size_ == 0 ? 1 : descriptors_size_);
  if (!bytes.empty()) std::memcpy(descriptors_.get(), bytes.data(), bytes.size());
}

PciRootBridgeIo* PciRootBridgeIo::FromProtocol(Platform& platform, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* protocol) {
  // The database is asked before the cast, so a pointer that is not an installed interface gives
  // null and is not read through.
  if (!platform.handles().HasInterface(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, protocol)) return nullptr;
  return reinterpret_cast<Instance*>(protocol)->self;
}

PciRootBridgeIo& InstallPciRootBridgeIo(Platform& platform, const PciRootBridgeDescription& description,
                                        std::uint32_t index) {
  auto& bridge = KeepWithPlatform(platform, std::make_unique<PciRootBridgeIo>(description));
  PciRootBridgeIo::Path& path = bridge.path_;
  // The length is two bytes, low first; both node sizes used here fit in the low byte, so the high
  // one is 0.
  path.acpi.Header = {ACPI_DEVICE_PATH, ACPI_DP, {sizeof(ACPI_HID_DEVICE_PATH), 0}};
  path.acpi.HID = EisaPnpId(kPnpPciRootBridge);
  // The index is what makes the paths of several root bridges differ, so each bridge needs its
  // own.
  path.acpi.UID = index;
  path.end.Header = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_END_DEVICE_PATH), 0}};
  // Both installs pass the same handle variable, which puts path and protocol on one handle.
  platform.handles().Install(&bridge.handle_, EFI_DEVICE_PATH_PROTOCOL_GUID, &bridge.path_, "platform");
  platform.handles().Install(&bridge.handle_, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, bridge.protocol(), "platform");
  return bridge;
}

}  // namespace dxesim::standins

/*
 * Emulates the PCD protocol: a store of configuration values that drivers read and write by token
 * number within a token space. Numbers live in one map and byte buffers in another, both keyed by
 * space and token, and each successful set is also logged with its caller. The protocol members
 * take no instance pointer, so they reach the store through a file-wide pointer to the serving
 * Pcd, which InstallPcd sets and the destructor clears. Plain members use the default space; the
 * Ex members pass a GUID.
 */
#include "dxesim/standins/pcd.h"

#include <cstring>

#include "dxesim/handles.h"
#include "dxesim/standins/keep_alive.h"

namespace dxesim::standins {
namespace {

// A later install takes over from an earlier one. Not owned here.
Pcd* gServing = nullptr;
constexpr EFI_GUID kDefaultSpace{};

}  // namespace

// Orders by the raw GUID bytes, then by token. The order has no meaning of its own; the maps just
// need it to be consistent.
bool Pcd::Key::operator<(const Key& other) const {
  int order = std::memcmp(&space, &other.space, sizeof space);
  if (order != 0) return order < 0;
  return token < other.token;
}

struct PcdServices {
  // The serving instance; a call with none records a fault.
  static Pcd* Serving(const ServiceCall& call) {
    if (gServing == nullptr) call.Fault("no PCD instance serves");
    return gServing;
  }
  // Used by the Ex pointer and size getters, which dereference the GUID themselves and so need it
  // to be non-null.
  static const EFI_GUID* Space(const ServiceCall& call, const EFI_GUID* guid) {
    if (guid == nullptr) {
      call.Fault("null token space GUID");
      return nullptr;
    }
    return call.Usable(guid, sizeof(*guid), "Guid") ? guid : nullptr;
  }
  // Shared by the numeric getters. A null guid selects the default space, and a token with no
  // value reads as 0, just like a failed call. The caller passes its own return address, since
  // taking it here would point into the member and not into the driver.
  static std::uint64_t Get(const char* member, const EFI_GUID* guid, UINTN token, void* return_address) {
    ServiceCall call(member, return_address);
    Pcd* self = Serving(call);
    if (self == nullptr) return 0;
    if (guid != nullptr && !call.Usable(guid, sizeof(*guid), "Guid")) return 0;
    return self->Value(token, guid == nullptr ? kDefaultSpace : *guid);
  }
  // Shared by the numeric setters. The value is kept as 64 bits without its width, so Set32 of
  // 0x12345678 followed by Get8 on the same token returns 0x78.
  static EFI_STATUS Set(const char* member, const EFI_GUID* guid, UINTN token, std::uint64_t value,
                        void* return_address) {
    ServiceCall call(member, return_address);
    Pcd* self = Serving(call);
    if (self == nullptr) return EFI_NOT_FOUND;
    if (guid != nullptr && !call.Usable(guid, sizeof(*guid), "Guid")) return EFI_INVALID_PARAMETER;
    const EFI_GUID space = guid == nullptr ? kDefaultSpace : *guid;
    self->values_[{space, token}] = value;
    // Keeps the part after the dot: "PCD_PROTOCOL.Set8" is logged as "Set8".
    std::string name = member;
    self->sets_.push_back({call.caller, name.substr(name.find('.') + 1), space, token, value});
    return EFI_SUCCESS;
  }

  // The SKU is ignored; stored values do not vary by it.
  static VOID EFIAPI SetSku(UINTN) { ServiceCall call("PCD_PROTOCOL.SetSku", __builtin_return_address(0)); }
  static UINT8 EFIAPI Get8(UINTN t) { return UINT8(Get("PCD_PROTOCOL.Get8", nullptr, t, __builtin_return_address(0))); }
  static UINT16 EFIAPI Get16(UINTN t) {
    return UINT16(Get("PCD_PROTOCOL.Get16", nullptr, t, __builtin_return_address(0)));
  }
  static UINT32 EFIAPI Get32(UINTN t) {
    return UINT32(Get("PCD_PROTOCOL.Get32", nullptr, t, __builtin_return_address(0)));
  }
  static UINT64 EFIAPI Get64(UINTN t) { return Get("PCD_PROTOCOL.Get64", nullptr, t, __builtin_return_address(0)); }
  // Returns the stored bytes themselves, not a copy, so a pointer obtained here must not be used
  // after a later SetPtr on the same token. An unset or empty buffer gives null, and a number
  // stored by Set64 is not visible here.
  static VOID* EFIAPI GetPtr(UINTN t) {
    ServiceCall call("PCD_PROTOCOL.GetPtr", __builtin_return_address(0));
    Pcd* self = Serving(call);
    if (self == nullptr) return nullptr;
    auto it = self->buffers_.find({kDefaultSpace, t});
    return it == self->buffers_.end() || it->second.empty() ? nullptr : it->second.data();
  }
  static BOOLEAN EFIAPI GetBool(UINTN t) {
    // Tests all 64 bits: a stored 0x100 is TRUE even though Get8 reads it as 0.
    return Get("PCD_PROTOCOL.GetBool", nullptr, t, __builtin_return_address(0)) != 0 ? TRUE : FALSE;
  }
  static UINTN EFIAPI GetSize(UINTN t) {
    ServiceCall call("PCD_PROTOCOL.GetSize", __builtin_return_address(0));
    Pcd* self = Serving(call);
    if (self == nullptr) return 0;
    auto it = self->buffers_.find({kDefaultSpace, t});
    // A token with no buffer reports 8 bytes, the width of a stored number, whether or not one was
    // set.
    return it == self->buffers_.end() ? sizeof(UINT64) : it->second.size();
  }
  static UINT8 EFIAPI Get8Ex(const EFI_GUID* g, UINTN t) {
    return UINT8(Get("PCD_PROTOCOL.Get8Ex", g, t, __builtin_return_address(0)));
  }
  static UINT16 EFIAPI Get16Ex(const EFI_GUID* g, UINTN t) {
    return UINT16(Get("PCD_PROTOCOL.Get16Ex", g, t, __builtin_return_address(0)));
  }
  static UINT32 EFIAPI Get32Ex(const EFI_GUID* g, UINTN t) {
    return UINT32(Get("PCD_PROTOCOL.Get32Ex", g, t, __builtin_return_address(0)));
  }
  static UINT64 EFIAPI Get64Ex(const EFI_GUID* g, UINTN t) {
    return Get("PCD_PROTOCOL.Get64Ex", g, t, __builtin_return_address(0));
  }
  static VOID* EFIAPI GetPtrEx(const EFI_GUID* g, UINTN t) {
    ServiceCall call("PCD_PROTOCOL.GetPtrEx", __builtin_return_address(0));
    Pcd* self = Serving(call);
    // Space must pass before *g is read below.
    if (self == nullptr || Space(call, g) == nullptr) return nullptr;
    auto it = self->buffers_.find({*g, t});
    return it == self->buffers_.end() || it->second.empty() ? nullptr : it->second.data();
  }
  static BOOLEAN EFIAPI GetBoolEx(const EFI_GUID* g, UINTN t) {
    return Get("PCD_PROTOCOL.GetBoolEx", g, t, __builtin_return_address(0)) != 0 ? TRUE : FALSE;
  }
  static UINTN EFIAPI GetSizeEx(const EFI_GUID* g, UINTN t) {
    ServiceCall call("PCD_PROTOCOL.GetSizeEx", __builtin_return_address(0));
    Pcd* self = Serving(call);
    if (self == nullptr || Space(call, g) == nullptr) return 0;
    auto it = self->buffers_.find({*g, t});
    return it == self->buffers_.end() ? sizeof(UINT64) : it->second.size();
  }

  static EFI_STATUS EFIAPI Set8(UINTN t, UINT8 v) { return Set("PCD_PROTOCOL.Set8", nullptr, t, v, __builtin_return_address(0)); }
  static EFI_STATUS EFIAPI Set16(UINTN t, UINT16 v) {
    return Set("PCD_PROTOCOL.Set16", nullptr, t, v, __builtin_return_address(0));
  }
  static EFI_STATUS EFIAPI Set32(UINTN t, UINT32 v) {
    return Set("PCD_PROTOCOL.Set32", nullptr, t, v, __builtin_return_address(0));
  }
  static EFI_STATUS EFIAPI Set64(UINTN t, UINT64 v) {
    return Set("PCD_PROTOCOL.Set64", nullptr, t, v, __builtin_return_address(0));
  }
  // Stores a copy of the caller's bytes, replacing any earlier buffer for the token. The limit is
  // checked before the buffer, so an oversized request fails without the buffer being looked at.
  static EFI_STATUS SetBuffer(const char* member, const EFI_GUID* guid, UINTN t, UINTN* size, VOID* buffer,
                              void* return_address) {
    ServiceCall call(member, return_address);
    Pcd* self = Serving(call);
    if (self == nullptr) return EFI_NOT_FOUND;
    if (!call.Usable(size, sizeof(*size), "SizeOfBuffer") ||
        (guid != nullptr && !call.Usable(guid, sizeof(*guid), "Guid")))
      return EFI_INVALID_PARAMETER;
    // Too large a size is answered with the limit in *size, so the caller can learn what fits.
    if (*size > Pcd::kMaxPointerSize) {
      call.Fault("SizeOfBuffer " + std::to_string(*size) + " is more than a pointer token holds (" +
                 std::to_string(Pcd::kMaxPointerSize) + ")");
      *size = Pcd::kMaxPointerSize;
      return EFI_INVALID_PARAMETER;
    }
    // An empty buffer is a valid setting, and then the buffer pointer may be null.
    if (*size != 0 && !call.Usable(buffer, *size, "Buffer")) return EFI_INVALID_PARAMETER;
    const EFI_GUID space = guid == nullptr ? kDefaultSpace : *guid;
    auto* bytes = static_cast<const std::uint8_t*>(buffer);
    self->buffers_[{space, t}] = std::vector<std::uint8_t>(bytes, bytes + *size);
    std::string name = member;
    // The log entry carries the byte count where the numeric setters put the value.
    self->sets_.push_back({call.caller, name.substr(name.find('.') + 1), space, t, *size});
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SetPtr(UINTN t, UINTN* size, VOID* buffer) {
    return SetBuffer("PCD_PROTOCOL.SetPtr", nullptr, t, size, buffer, __builtin_return_address(0));
  }
  static EFI_STATUS EFIAPI SetBool(UINTN t, BOOLEAN v) {
    return Set("PCD_PROTOCOL.SetBool", nullptr, t, v, __builtin_return_address(0));
  }
  static EFI_STATUS EFIAPI Set8Ex(const EFI_GUID* g, UINTN t, UINT8 v) {
    return Set("PCD_PROTOCOL.Set8Ex", g, t, v, __builtin_return_address(0));
  }
  static EFI_STATUS EFIAPI Set16Ex(const EFI_GUID* g, UINTN t, UINT16 v) {
    return Set("PCD_PROTOCOL.Set16Ex", g, t, v, __builtin_return_address(0));
  }
  static EFI_STATUS EFIAPI Set32Ex(const EFI_GUID* g, UINTN t, UINT32 v) {
    return Set("PCD_PROTOCOL.Set32Ex", g, t, v, __builtin_return_address(0));
  }
  static EFI_STATUS EFIAPI Set64Ex(const EFI_GUID* g, UINTN t, UINT64 v) {
    return Set("PCD_PROTOCOL.Set64Ex", g, t, v, __builtin_return_address(0));
  }
  static EFI_STATUS EFIAPI SetPtrEx(const EFI_GUID* g, UINTN t, UINTN* size, VOID* buffer) {
    return SetBuffer("PCD_PROTOCOL.SetPtrEx", g, t, size, buffer, __builtin_return_address(0));
  }
  static EFI_STATUS EFIAPI SetBoolEx(const EFI_GUID* g, UINTN t, BOOLEAN v) {
    return Set("PCD_PROTOCOL.SetBoolEx", g, t, v, __builtin_return_address(0));
  }
  // Callbacks are not kept, so a set notifies no one.
  static EFI_STATUS EFIAPI CallbackOnSet(const EFI_GUID*, UINTN, PCD_PROTOCOL_CALLBACK) {
    ServiceCall call("PCD_PROTOCOL.CallbackOnSet", __builtin_return_address(0));
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI CancelCallback(const EFI_GUID*, UINTN, PCD_PROTOCOL_CALLBACK) {
    ServiceCall call("PCD_PROTOCOL.CancelCallback", __builtin_return_address(0));
    return EFI_UNSUPPORTED;
  }
  // Enumeration reports no tokens, even ones that were set; *token is left unchanged.
  static EFI_STATUS EFIAPI GetNextToken(const EFI_GUID*, UINTN* token) {
    ServiceCall call("PCD_PROTOCOL.GetNextToken", __builtin_return_address(0));
    if (!call.Usable(token, sizeof(*token), "TokenNumber")) return EFI_INVALID_PARAMETER;
    return EFI_NOT_FOUND;
  }
  static EFI_STATUS EFIAPI GetNextTokenSpace(const EFI_GUID** guid) {
    ServiceCall call("PCD_PROTOCOL.GetNextTokenSpace", __builtin_return_address(0));
    if (!call.Usable(guid, sizeof(*guid), "Guid")) return EFI_INVALID_PARAMETER;
    return EFI_NOT_FOUND;
  }
};

// Fills the function table. The entries are static functions shared by all Pcd objects, so a call
// through an older table still reaches the instance that serves now.
Pcd::Pcd() {
  PCD_PROTOCOL& p = protocol_;
  p.SetSku = PcdServices::SetSku;
  p.Get8 = PcdServices::Get8;
  p.Get16 = PcdServices::Get16;
  p.Get32 = PcdServices::Get32;
  p.Get64 = PcdServices::Get64;
  p.GetPtr = PcdServices::GetPtr;
  p.GetBool = PcdServices::GetBool;
  p.GetSize = PcdServices::GetSize;
  p.Get8Ex = PcdServices::Get8Ex;
  p.Get16Ex = PcdServices::Get16Ex;
  p.Get32Ex = PcdServices::Get32Ex;
  p.Get64Ex = PcdServices::Get64Ex;
  p.GetPtrEx = PcdServices::GetPtrEx;
  p.GetBoolEx = PcdServices::GetBoolEx;
  p.GetSizeEx = PcdServices::GetSizeEx;
  p.Set8 = PcdServices::Set8;
  p.Set16 = PcdServices::Set16;
  p.Set32 = PcdServices::Set32;
  p.Set64 = PcdServices::Set64;
  p.SetPtr = PcdServices::SetPtr;
  p.SetBool = PcdServices::SetBool;
  p.Set8Ex = PcdServices::Set8Ex;
  p.Set16Ex = PcdServices::Set16Ex;
  p.Set32Ex = PcdServices::Set32Ex;
  p.Set64Ex = PcdServices::Set64Ex;
  p.SetPtrEx = PcdServices::SetPtrEx;
  p.SetBoolEx = PcdServices::SetBoolEx;
  p.CallbackOnSet = PcdServices::CallbackOnSet;
  p.CancelCallback = PcdServices::CancelCallback;
  p.GetNextToken = PcdServices::GetNextToken;
  p.GetNextTokenSpace = PcdServices::GetNextTokenSpace;
}

Pcd::~Pcd() {
  // Destroying an older instance must not cut off a newer one that has taken over.
  if (gServing == this) gServing = nullptr;
}

std::uint64_t Pcd::Value(UINTN token, const EFI_GUID& space) const {
  auto it = values_.find({space, token});
  return it == values_.end() ? 0 : it->second;
}

// Adds no entry to sets_, unlike a set made through the protocol.
void Pcd::Preset(UINTN token, std::uint64_t value, const EFI_GUID& space) { values_[{space, token}] = value; }

Pcd& InstallPcd(Platform& platform) {
  auto& pcd = KeepWithPlatform(platform, std::make_unique<Pcd>());
  // Serving starts before the protocol is published, so a driver that reacts to the install can
  // already call it.
  gServing = &pcd;
  platform.handles().Install(&pcd.handle_, PCD_PROTOCOL_GUID, pcd.protocol(), "platform");
  return pcd;
}

}  // namespace dxesim::standins

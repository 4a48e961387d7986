// Stand-in for the platform configuration database protocol (DXE PCD
// protocol, token numbers of the platform's default token space): a token
// store that every Set call writes and every Get call reads, with each Set
// recorded. The Ex members work on (GUID, token) pairs; callbacks are not
// offered (EFI_UNSUPPORTED). Only one instance serves at a time.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dxesim/platform.h"
#include "uefi/protocols/pcd.h"

namespace dxesim::standins {

class Pcd {
 public:
  struct SetRecord {
    std::string by;        // calling image
    std::string member;    // "Set8" ... "SetBoolEx"
    EFI_GUID space;        // token space (all zero for the default one)
    UINTN token;
    std::uint64_t value;   // the value (for SetPtr: the buffer size)
  };

  // The largest value a pointer token holds, as a real database gives each
  // pointer token a maximum size: SetPtr of more is refused with
  // EFI_INVALID_PARAMETER and the maximum in *SizeOfBuffer.
  static constexpr UINTN kMaxPointerSize = 64 * 1024;

  Pcd();
  ~Pcd();
  Pcd(const Pcd&) = delete;
  Pcd& operator=(const Pcd&) = delete;

  PCD_PROTOCOL* protocol() { return &protocol_; }
  EFI_HANDLE handle() const { return handle_; }
  const std::vector<SetRecord>& sets() const { return sets_; }
  // The value a token holds (0 when never set).
  std::uint64_t Value(UINTN token, const EFI_GUID& space = {}) const;
  // Gives a token a value before the drivers run.
  void Preset(UINTN token, std::uint64_t value, const EFI_GUID& space = {});

 private:
  friend struct PcdServices;
  friend Pcd& InstallPcd(Platform&);
  struct Key {
    EFI_GUID space;
    UINTN token;
    bool operator<(const Key& other) const;
  };
  PCD_PROTOCOL protocol_{};
  EFI_HANDLE handle_ = nullptr;
  std::map<Key, std::uint64_t> values_;
  std::map<Key, std::vector<std::uint8_t>> buffers_;
  std::vector<SetRecord> sets_;
};

// Installs the PCD protocol on a new handle; the instance serves every call
// until another is installed or it is released with its platform.
Pcd& InstallPcd(Platform& platform);

}  // namespace dxesim::standins

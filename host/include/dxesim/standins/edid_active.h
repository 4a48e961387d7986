// Stand-in for the graphics output's EFI_EDID_ACTIVE_PROTOCOL: the EDID
// bytes the board gives, or one built for a panel size.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "dxesim/platform.h"
#include "uefi/protocols/edid_active.h"

namespace dxesim::standins {

// A valid EDID 1.4 base block (128 bytes, checksum set) whose first
// detailed timing has the given active sizes (each at most 4095).
std::vector<std::uint8_t> MakeEdid(std::uint32_t horizontal, std::uint32_t vertical);

class EdidActive {
 public:
  EdidActive(std::vector<std::uint8_t> edid, std::optional<std::uint32_t> size_of_edid, bool null_edid);
  EdidActive(const EdidActive&) = delete;
  EdidActive& operator=(const EdidActive&) = delete;

  EFI_EDID_ACTIVE_PROTOCOL* protocol() { return &protocol_; }

 private:
  friend EdidActive& InstallEdidActive(Platform&, std::vector<std::uint8_t>, std::optional<std::uint32_t>, bool);
  EFI_EDID_ACTIVE_PROTOCOL protocol_{};
  EFI_HANDLE handle_ = nullptr;
  std::vector<std::uint8_t> edid_;
};

// Installs the protocol. SizeOfEdid is the number of bytes unless
// size_of_edid says otherwise (a board that misreports it); null_edid makes
// the Edid member null.
EdidActive& InstallEdidActive(Platform& platform, std::vector<std::uint8_t> edid,
                              std::optional<std::uint32_t> size_of_edid = std::nullopt, bool null_edid = false);

}  // namespace dxesim::standins

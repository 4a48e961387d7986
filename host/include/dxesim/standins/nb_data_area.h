// Stand-in for the owner of the graphics data area: NB_DATA_AREA_PROTOCOL
// whose interface points to an area of the board's size, filled with the
// board's byte so that what the north bridge wrote stands out.
#pragma once

#include <cstdint>
#include <vector>

#include "dxesim/platform.h"
#include "uefi/protocols/nb_data_area.h"

namespace dxesim::standins {

class NbDataArea {
 public:
  NbDataArea(std::size_t size, std::uint8_t fill);
  NbDataArea(const NbDataArea&) = delete;
  NbDataArea& operator=(const NbDataArea&) = delete;

  NB_DATA_AREA_PROTOCOL* protocol() { return &protocol_; }
  const std::vector<std::uint8_t>& area() const { return area_; }
  // Offsets whose byte differs from the fill, in order.
  std::vector<std::size_t> Written() const;

 private:
  friend NbDataArea& InstallNbDataArea(Platform&, std::size_t, std::uint8_t);
  NB_DATA_AREA_PROTOCOL protocol_{};
  EFI_HANDLE handle_ = nullptr;
  std::vector<std::uint8_t> area_;
  std::uint8_t fill_;
};

// Installs the protocol with a new area (at least kNbDataAreaMinimumSize
// bytes, else std::invalid_argument) and adds it to summary.json as
// "nb_data_area".
NbDataArea& InstallNbDataArea(Platform& platform, std::size_t size, std::uint8_t fill = 0);

}  // namespace dxesim::standins

/*
 * Provides a byte area that firmware code writes through a protocol pointer, and reports the
 * changed bytes. The area starts with one fill value, and a byte counts as written when it differs
 * from it.
 */
#include "dxesim/standins/nb_data_area.h"

#include <stdexcept>

#include "dxesim/handles.h"
#include "dxesim/hex_text.h"
#include "dxesim/report_sections.h"
#include "dxesim/standins/keep_alive.h"

namespace dxesim::standins {

NbDataArea::NbDataArea(std::size_t size, std::uint8_t fill) : area_(size, fill), fill_(fill) {
  if (size < kNbDataAreaMinimumSize)
    throw std::invalid_argument("an NB data area holds at least " + std::to_string(kNbDataAreaMinimumSize) + " bytes");
  // Firmware writes straight into the vector's storage, so area_ must not be resized from here on.
  protocol_.Area = area_.data();
}

std::vector<std::size_t> NbDataArea::Written() const {
  std::vector<std::size_t> written;
  // A write of the fill value itself goes unnoticed.
  for (std::size_t i = 0; i < area_.size(); ++i)
    if (area_[i] != fill_) written.push_back(i);
  return written;
}

NbDataArea& InstallNbDataArea(Platform& platform, std::size_t size, std::uint8_t fill) {
  auto& area = KeepWithPlatform(platform, std::make_unique<NbDataArea>(size, fill));
  platform.handles().Install(&area.handle_, NB_DATA_AREA_PROTOCOL_GUID, area.protocol(), "platform");
  // The section holds a reference to area, which is why the platform owns it before this.
  AddReportSection(platform, "nb_data_area", [&area] {
    nlohmann::json written = nlohmann::json::array();
    for (std::size_t offset : area.Written())
      written.push_back({{"offset", HexText(offset)}, {"value", HexText(area.area()[offset], 2)}});
    return nlohmann::json{{"size", area.area().size()}, {"written", written}};
  });
  return area;
}

}  // namespace dxesim::standins

/*
 * Collects faults and TPL warnings in memory in arrival order; a repeated warning raises the count
 * of its first entry, while repeated faults stay separate.
 */
#include "dxesim/faults.h"

namespace dxesim {

void FaultLog::Record(std::string image, std::string service, std::string message) {
  faults_.push_back({std::move(image), std::move(service), std::move(message)});
}

void FaultLog::WarnTpl(const std::string& image, const std::string& service, std::uint64_t tpl,
                       std::uint64_t limit) {
  for (TplWarning& w : tpl_warnings_) {
    // The limit is not compared, so a merged entry keeps the first limit.
    if (w.image == image && w.service == service && w.tpl == tpl) {
      ++w.count;
      return;
    }
  }
  tpl_warnings_.push_back({image, service, tpl, limit, 1});
}

std::string FaultLog::Describe() const {
  std::string out;
  for (const Fault& f : faults_) out += f.image + ": " + f.service + ": " + f.message + "\n";
  return out;
}

}  // namespace dxesim

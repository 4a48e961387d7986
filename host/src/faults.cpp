#include "dxesim/faults.h"

namespace dxesim {

void FaultLog::Record(std::string image, std::string service, std::string message) {
  faults_.push_back({std::move(image), std::move(service), std::move(message)});
}

std::string FaultLog::Describe() const {
  std::string out;
  for (const Fault& f : faults_) out += f.image + ": " + f.service + ": " + f.message + "\n";
  return out;
}

}  // namespace dxesim

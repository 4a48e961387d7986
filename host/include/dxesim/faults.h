// Platform faults: misuse of a firmware service by a driver (a double free,
// a wrong page count, a closed event used, a bad argument the core refuses
// only by status, ...). A fault never crashes the host; it is recorded with
// the image and the service, and a test or a boot that ends with faults fails.
#pragma once

#include <string>
#include <vector>

namespace dxesim {

struct Fault {
  std::string image;    // image that made the call ("host" for the test or tool itself)
  std::string service;  // boot, runtime or protocol service, e.g. "FreePages"
  std::string message;
};

class FaultLog {
 public:
  void Record(std::string image, std::string service, std::string message);
  const std::vector<Fault>& faults() const { return faults_; }
  bool empty() const { return faults_.empty(); }
  void Clear() { faults_.clear(); }
  // One line per fault: "<image>: <service>: <message>".
  std::string Describe() const;

 private:
  std::vector<Fault> faults_;
};

}  // namespace dxesim

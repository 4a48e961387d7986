// Platform faults: misuse of a firmware service by a driver (a double free,
// a wrong page count, a closed event used, a bad argument the core refuses
// only by status, ...). A fault never crashes the host; it is recorded with
// the image and the service, and a test or a boot that ends with faults fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dxesim {

struct Fault {
  std::string image;    // image that made the call ("host" for the test or tool itself)
  std::string service;  // boot, runtime or protocol service, e.g. "FreePages"
  std::string message;
};

// A service called above the TPL the UEFI specification's TPL restrictions
// allow for it, where that is not a fault of its own: a warning, counted once
// per image, service and TPL.
struct TplWarning {
  std::string image;
  std::string service;
  std::uint64_t tpl;    // the TPL of the call
  std::uint64_t limit;  // the highest TPL the service allows
  unsigned count;
};

class FaultLog {
 public:
  void Record(std::string image, std::string service, std::string message);
  const std::vector<Fault>& faults() const { return faults_; }
  bool empty() const { return faults_.empty(); }
  void Clear() { faults_.clear(); }
  // One line per fault: "<image>: <service>: <message>".
  std::string Describe() const;

  void WarnTpl(const std::string& image, const std::string& service, std::uint64_t tpl, std::uint64_t limit);
  const std::vector<TplWarning>& tpl_warnings() const { return tpl_warnings_; }

 private:
  std::vector<Fault> faults_;
  std::vector<TplWarning> tpl_warnings_;
};

}  // namespace dxesim

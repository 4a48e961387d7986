// The status-code protocol, recording every report.
#pragma once

#include "dxesim/platform.h"

namespace dxesim {

class StatusCodeRecorder {
 public:
  explicit StatusCodeRecorder(Platform& platform);
  ~StatusCodeRecorder();


 private:
  Platform& platform_;
};

}  // namespace dxesim

#include "aml_command.h"

#include <cstdio>

namespace dxesim {

int RunAmlCommand(const std::vector<std::string>& args) {
  (void)args;
  std::fprintf(stderr, "dxesim aml: not built yet\n");
  return 2;
}

}  // namespace dxesim

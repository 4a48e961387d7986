// `dxesim aml FILE [PATH ...]`: shows a DSDT or SSDT image as the ACPI SDT
// protocol of a booted acpi_manager sees it.
#pragma once

#include <string>
#include <vector>

namespace dxesim {

// What becomes of the command's platform when it is done.
enum class AmlPlatformEnd {
  kTearDown,     // destroyed before the command returns: the caller goes on
  kProcessExit,  // left to the process's exit, which follows at once (Platform::LeaveToExit)
};

// args are the words after "aml". Prints the object tree (and, with paths,
// what FindPath resolves each to) on standard output; returns the process
// exit status.
int RunAmlCommand(const std::vector<std::string>& args, AmlPlatformEnd end = AmlPlatformEnd::kTearDown);

}  // namespace dxesim

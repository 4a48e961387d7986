// `dxesim aml FILE [PATH ...]`: shows a DSDT or SSDT image as the ACPI SDT
// protocol of a booted acpi_manager sees it.
#pragma once

#include <string>
#include <vector>

namespace dxesim {

// args are the words after "aml". Prints the object tree (and, with paths,
// what FindPath resolves each to) on standard output; returns the process
// exit status.
int RunAmlCommand(const std::vector<std::string>& args);

}  // namespace dxesim

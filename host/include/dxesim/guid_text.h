// GUIDs in registry form ("709E6472-1BCD-43BD-8B6B-CD2D6D08B967") at run time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "uefi/base.h"

namespace dxesim {

std::optional<EFI_GUID> ParseGuid(std::string_view text);
std::string FormatGuid(const EFI_GUID& guid);

}  // namespace dxesim

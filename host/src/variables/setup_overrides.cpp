/*
 * Parses settings of the form [boot:]offset=value and applies them to single bytes of the "Setup"
 * variable. ApplySetupByteSettings takes the settings meant for one boot, changes a copy of the
 * variable, and stores that copy once at the end.
 */
#include "dxesim/setup_overrides.h"

#include <stdexcept>

#include "dxesim/variables.h"
#include "support/setup_variable.h"

namespace dxesim {
namespace {

// A whole unsigned number, decimal or 0x-hexadecimal, at most `limit`.
std::optional<std::uint64_t> Number(const std::string& text, std::uint64_t limit) {
  if (text.empty()) return std::nullopt;
  std::size_t used = 0;
  std::uint64_t value = 0;
  try {
    value = std::stoull(text, &used, 0);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // stoull stops at the first bad character and accepts a sign, even turning "-1" into a huge
  // number. Comparing the used length refuses "12x", and the sign tests refuse the rest.
  if (used != text.size() || text[0] == '-' || text[0] == '+' || value > limit) return std::nullopt;
  return value;
}

}  // namespace

std::optional<SetupByteSetting> ParseSetupByteSetting(const std::string& text) {
  SetupByteSetting setting;
  std::string rest = text;
  // The boot number is optional and must be at least 1. "2:0x10=255" gives boot 2, offset 16 and
  // value 255; without a colon the setting keeps its default boot.
  if (std::size_t colon = rest.find(':'); colon != std::string::npos) {
    auto boot = Number(rest.substr(0, colon), 1u << 20);
    if (!boot || *boot == 0) return std::nullopt;
    setting.boot = int(*boot);
    rest = rest.substr(colon + 1);
  }
  std::size_t equals = rest.find('=');
  if (equals == std::string::npos) return std::nullopt;
  auto offset = Number(rest.substr(0, equals), VariableStore::kMaxVariableSize);
  auto value = Number(rest.substr(equals + 1), 0xFF);
  if (!offset || !value) return std::nullopt;
  setting.offset = std::size_t(*offset);
  setting.value = std::uint8_t(*value);
  return setting;
}

void ApplySetupByteSettings(Platform& platform, const std::vector<SetupByteSetting>& settings, int boot) {
  bool any = false;
  for (const SetupByteSetting& s : settings) any = any || s.boot == boot;
  // Leaves before the variable is looked up, so a board without "Setup" is an error only when this
  // boot has something to change.
  if (!any) return;
  VariableStore& variables = platform.variables();
  std::optional<Variable> setup = variables.Get(support::kSetupVariableName, support::SETUP_VARIABLE_GUID);
  if (!setup) throw std::runtime_error("--setup: the board has no \"Setup\" variable to change");
  for (const SetupByteSetting& s : settings) {
    if (s.boot != boot) continue;
    // Settings change existing bytes and never lengthen the variable: with 16 bytes, 15 is the
    // last valid offset.
    if (s.offset >= setup->data.size())
      throw std::runtime_error("--setup: offset " + std::to_string(s.offset) + " lies past the " +
                               std::to_string(setup->data.size()) + " bytes of \"Setup\"");
    setup->data[s.offset] = s.value;
  }
  // Stored only after every setting has passed, so an exception above leaves the variable as it
  // was. If two settings name the same offset, the later one wins.
  variables.Set(*setup);
}

}  // namespace dxesim

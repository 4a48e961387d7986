// Reads the field lines of an iasl data-table disassembly (.dsl):
//
//   [024h 0036   4]                 FACS Address : 3FFEF040
//   [070h 0112   4]        Flags (decoded below) : 0023C6A5
//                   Low Power S0 Idle (V5) : 1
//
// into fields kept in table order. A field is looked up by its offset and
// its name as iasl prints it (names repeat: every MADT subtable has a
// "Length", the FADT has two "FACS Address"). The decoded bit lines that
// iasl prints directly below a flags field carry that field's offset.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace boot_testing {

struct DslField {
  std::uint32_t offset = 0;
  std::uint32_t size = 0;  // 0 for a decoded bit line
  std::string name;
  std::string value;  // as printed, annotations such as "[Mobile]" included
  bool decoded_bit = false;

  // The leading hex number of the value ("02 [Mobile]" gives 2).
  std::optional<std::uint64_t> Number() const {
    std::uint64_t n = 0;
    const char* end = value.data() + value.size();
    auto [ptr, ec] = std::from_chars(value.data(), end, n, 16);
    if (ec != std::errc() || ptr == value.data() || (ptr != end && *ptr != ' ')) return std::nullopt;
    return n;
  }

  // The text between the first pair of double quotes ("\"_KEWO_\"" gives _KEWO_).
  std::optional<std::string> Text() const {
    std::size_t open = value.find('"');
    if (open == std::string::npos) return std::nullopt;
    std::size_t close = value.find('"', open + 1);
    if (close == std::string::npos) return std::nullopt;
    return value.substr(open + 1, close - open - 1);
  }
};

class DslFields {
 public:
  static DslFields Parse(std::string_view dsl) {
    DslFields result;
    std::istringstream in{std::string(dsl)};
    std::string line;
    bool after_field = false;
    std::uint32_t last_offset = 0;
    while (std::getline(in, line)) {
      // The hex dump behind "Raw Table Data" may hold " : " in its text column.
      if (line.rfind("Raw Table Data", 0) == 0) break;
      std::size_t colon = line.find(" : ");
      if (colon == std::string::npos) {
        after_field = after_field && !Trim(line).empty();
        continue;
      }
      DslField field;
      field.value = std::string(Trim(std::string_view(line).substr(colon + 3)));
      if (line.size() > 0 && line[0] == '[') {
        std::size_t close = line.find(']');
        if (close == std::string::npos || close > colon) continue;
        std::istringstream prefix(line.substr(1, close - 1));
        std::string hex;
        unsigned decimal = 0, size = 0;
        if (!(prefix >> hex >> decimal >> size)) continue;
        field.offset = decimal;
        field.size = size;
        field.name = std::string(Trim(std::string_view(line).substr(close + 1, colon - close - 1)));
        last_offset = decimal;
        after_field = true;
      } else if (after_field && line[0] == ' ') {
        field.offset = last_offset;
        field.name = std::string(Trim(std::string_view(line).substr(0, colon)));
        field.decoded_bit = true;
      } else {
        continue;  // comment lines of the file header
      }
      result.fields_.push_back(std::move(field));
    }
    return result;
  }

  const std::vector<DslField>& fields() const { return fields_; }

  const DslField* Find(std::uint32_t offset, std::string_view name) const {
    for (const DslField& f : fields_) {
      if (f.offset == offset && f.name == name) return &f;
    }
    return nullptr;
  }

  // Every field of this name that is not a decoded bit, in table order.
  std::vector<const DslField*> All(std::string_view name) const {
    std::vector<const DslField*> found;
    for (const DslField& f : fields_) {
      if (!f.decoded_bit && f.name == name) found.push_back(&f);
    }
    return found;
  }

 private:
  static std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
  }

  std::vector<DslField> fields_;
};

}  // namespace boot_testing

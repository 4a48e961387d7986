// aml_seeds OUT_DIR MAX_BYTES MAX_PER_FILE FILE...: cuts small fuzz seeds
// out of real DSDT and SSDT images: every Scope, Device, Method, Processor,
// PowerResource and ThermalZone (at any depth under a Scope or Device) of at
// most MAX_BYTES becomes an SSDT of its own (a 36-byte header and the one
// object), so that each seed is a whole, real object a fuzzer can afford to
// work on many times a second. At most MAX_PER_FILE seeds are taken from one
// file, spread evenly over its objects; a file that is missing or too short
// gives none.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kHeaderSize = 36;
constexpr std::size_t kMaxDepth = 8;

struct Object {
  std::size_t start, end;
};

// PkgLength at `at`: the length it encodes (counted from `at`) and its own size.
std::optional<std::pair<std::size_t, std::size_t>> PkgLength(const std::vector<std::uint8_t>& b, std::size_t at) {
  if (at >= b.size()) return std::nullopt;
  const std::size_t follow = b[at] >> 6;
  if (at + follow >= b.size()) return std::nullopt;
  std::size_t length = follow == 0 ? (b[at] & 0x3F) : (b[at] & 0x0F);
  for (std::size_t i = 1; i <= follow; ++i) length |= static_cast<std::size_t>(b[at + i]) << (4 + 8 * (i - 1));
  return std::make_pair(length, follow + 1);
}

// Size of the NameString at `at`, or 0 when there is none.
std::size_t NameStringSize(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::size_t i = at;
  while (i < b.size() && (b[i] == '\\' || b[i] == '^')) ++i;
  if (i >= b.size()) return 0;
  std::size_t segments = 1;
  if (b[i] == 0x00) return i + 1 - at;
  if (b[i] == 0x2E) segments = 2, ++i;
  else if (b[i] == 0x2F) {
    if (i + 1 >= b.size()) return 0;
    segments = b[i + 1], i += 2;
  }
  if (segments == 0 || i + 4 * segments > b.size()) return 0;
  for (std::size_t seg = 0; seg < segments; ++seg, i += 4) {
    for (std::size_t c = 0; c < 4; ++c) {
      const std::uint8_t ch = b[i + c];
      const bool lead = (ch >= 'A' && ch <= 'Z') || ch == '_';
      if (!(lead || (c > 0 && ch >= '0' && ch <= '9'))) return 0;
    }
  }
  return i - at;
}

// Objects that open a scope: their opcode size and the fixed bytes after the name.
struct ScopeOpcode {
  std::uint8_t prefix, opcode;
  std::size_t fixed;
};
constexpr ScopeOpcode kScopeOpcodes[] = {
    {0, 0x10, 0},     // Scope
    {0, 0x14, 1},     // Method: flags
    {0x5B, 0x82, 0},  // Device
    {0x5B, 0x83, 6},  // Processor: ID, block address, block length
    {0x5B, 0x84, 3},  // PowerResource: system level, resource order
    {0x5B, 0x85, 0},  // ThermalZone
};

void Walk(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t end, std::size_t depth,
          std::vector<Object>& out) {
  while (at < end) {
    const ScopeOpcode* match = nullptr;
    for (const ScopeOpcode& op : kScopeOpcodes) {
      if (op.prefix == 0 && b[at] == op.opcode) match = &op;
      if (op.prefix != 0 && at + 1 < end && b[at] == op.prefix && b[at + 1] == op.opcode) match = &op;
    }
    // Objects this walk cannot measure (names, regions, expressions) are
    // stepped over a byte at a time until a scope opcode with a length that
    // fits comes up.
    const std::size_t opcode_size = match != nullptr && match->prefix != 0 ? 2 : 1;
    auto pkg = match != nullptr ? PkgLength(b, at + opcode_size) : std::nullopt;
    const std::size_t object_end = pkg ? at + opcode_size + pkg->first : 0;
    if (!pkg || pkg->first < pkg->second || object_end > end ||
        NameStringSize(b, at + opcode_size + pkg->second) == 0) {
      ++at;
      continue;
    }
    out.push_back({at, object_end});
    const std::size_t name_at = at + opcode_size + pkg->second;
    const std::size_t name = NameStringSize(b, name_at);
    if (match->opcode != 0x14 && depth < kMaxDepth) {
      Walk(b, name_at + name + match->fixed, object_end, depth + 1, out);
    }
    at = object_end;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: aml_seeds OUT_DIR MAX_BYTES MAX_PER_FILE FILE...\n");
    return 2;
  }
  const std::filesystem::path out_dir = argv[1];
  const std::size_t max_bytes = std::strtoul(argv[2], nullptr, 0);
  const std::size_t max_per_file = std::strtoul(argv[3], nullptr, 0);
  std::filesystem::create_directories(out_dir);
  std::size_t written = 0;
  for (int f = 4; f < argc; ++f) {
    std::ifstream in(argv[f], std::ios::binary);
    std::vector<std::uint8_t> table((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (table.size() <= kHeaderSize) continue;
    std::vector<Object> objects;
    Walk(table, kHeaderSize, table.size(), 0, objects);
    std::vector<Object> small;
    for (const Object& o : objects) {
      if (o.end - o.start + kHeaderSize <= max_bytes) small.push_back(o);
    }
    const std::size_t take = std::min(small.size(), max_per_file);
    const std::string stem = std::filesystem::path(argv[f]).stem().string();
    for (std::size_t i = 0; i < take; ++i) {
      const Object& o = small[i * small.size() / take];
      std::vector<std::uint8_t> seed(table.begin(), table.begin() + kHeaderSize);
      seed.insert(seed.end(), table.begin() + static_cast<std::ptrdiff_t>(o.start),
                  table.begin() + static_cast<std::ptrdiff_t>(o.end));
      std::memcpy(seed.data(), "SSDT", 4);
      const auto length = static_cast<std::uint32_t>(seed.size());
      std::memcpy(seed.data() + 4, &length, sizeof(length));
      std::ofstream(out_dir / (stem + "-" + std::to_string(o.start) + ".aml"), std::ios::binary)
          .write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
      ++written;
    }
  }
  std::printf("aml_seeds: %zu seeds in %s\n", written, out_dir.c_str());
  return 0;
}

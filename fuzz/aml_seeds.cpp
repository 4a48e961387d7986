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
#include <string>
#include <vector>

#include "aml_objects.h"

namespace {

using aml_objects::kHeaderSize;
using aml_objects::Object;

void Walk(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t end, std::size_t depth,
          std::vector<Object>& out) {
  for (const Object& o : aml_objects::ObjectsIn(b, at, end)) {
    out.push_back(o);
    if (o.op->opcode != aml_objects::kMethodOp && depth < aml_objects::kMaxDepth) Walk(b, o.body, o.end, depth + 1, out);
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

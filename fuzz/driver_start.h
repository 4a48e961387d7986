// What the targets of inputs read only when a driver starts share: the
// driver images that read it, opened once, started anew on a small platform
// for every input.
//
// Each image is opened once for the whole run (the fuzzer's coverage counters
// live in it and must stay mapped); its writable data as the loader left it
// is kept and put back before each start, so every start sees fresh
// driver-wide state. The board (the default one, with a small RAM) is read
// once; each input gets a fresh platform with the board applied, is placed
// where the driver reads it, and the image starts. A sanitizer report, a
// platform fault, a start that ended in a reset or a start that failed
// (these drivers start whatever the input) aborts.
#pragma once

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dxesim/board.h"
#include "dxesim/boot.h"
#include "dxesim/boot_report.h"
#include "dxesim/images.h"
#include "dxesim/platform.h"
#include "dxesim/reset.h"
#include "dxesim/standins/board_acpi_data.h"
#include "dxesim/standins/firmware_volume.h"
#include "dxesim/variables.h"
#include "fuzz_support.h"
#include "root_port_dsdt.h"

namespace fuzzing {

// A driver image opened once, its writable data restorable.
class ResidentImage {
 public:
  explicit ResidentImage(const std::string& name)
      : path_(std::filesystem::path(DXESIM_IMAGE_DIR) / (name + ".so")), registered_path_(DriverPath(path_)) {
    // A copy of its own, as the platform's loader makes, so that no other
    // module of that file shares its data.
    std::string folder = (std::filesystem::temp_directory_path() / "dxesim-fuzz-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) Finding("cannot create a folder for the image");
    const std::filesystem::path copy = std::filesystem::path(folder) / path_.filename();
    std::filesystem::copy_file(path_, copy);
    module_ = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module_ == nullptr) Finding(std::string("cannot open ") + path_.string() + ": " + dlerror());
    std::filesystem::remove_all(folder);
    link_map* map = nullptr;
    if (dlinfo(module_, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) Finding("no link map for " + name);
    KeepDriverData(map->l_addr);
    if (segments_.empty()) Finding("no writable data found in " + name);
  }

  // The driver-wide state as it was when the image was opened.
  void Rewind() {
    for (Segment& s : segments_) CopyRaw(s.start, s.saved.data(), s.saved.size());
  }

  const std::filesystem::path& path() const { return path_; }
  // The name the platform knows the image by: the driver's own
  // ("acpi_manager" for acpi_manager_fuzz.so), as on a boot of the
  // ordinary images.
  const std::filesystem::path& registered_path() const { return registered_path_; }
  void* module() const { return module_; }

 private:
  struct Segment {
    std::uint8_t* start;
    std::vector<std::uint8_t> saved;
  };

  // Keeps a copy of the writable sections that hold the driver's own data
  // (.data, .bss), read from the image file's section table: not what is
  // made read-only after relocation, nor the fuzzer's coverage sections
  // (libFuzzer clears the counters itself before each input; the table of
  // code addresses never changes), which are most of the writable bytes.
  void KeepDriverData(std::uintptr_t base) {
    // Only the headers and the section names are read, not the whole file.
    std::ifstream file(path_, std::ios::binary);
    auto read = [&](std::uint64_t offset, void* to, std::size_t size) {
      file.seekg(static_cast<std::streamoff>(offset));
      if (!file.read(static_cast<char*>(to), static_cast<std::streamsize>(size)))
        Finding("a truncated image file: " + path_.string());
    };
    ElfW(Ehdr) header;
    read(0, &header, sizeof(header));
    std::uint64_t relro_begin = 0, relro_end = 0;
    for (unsigned i = 0; i < header.e_phnum; ++i) {
      ElfW(Phdr) ph;
      read(header.e_phoff + std::uint64_t{i} * sizeof(ph), &ph, sizeof(ph));
      if (ph.p_type != PT_GNU_RELRO) continue;
      relro_begin = ph.p_vaddr;
      relro_end = (ph.p_vaddr + ph.p_memsz + kPage - 1) & ~(kPage - 1);
    }
    std::vector<ElfW(Shdr)> sections(header.e_shnum);
    read(header.e_shoff, sections.data(), sections.size() * sizeof(ElfW(Shdr)));
    if (header.e_shstrndx >= sections.size()) Finding("no section names in " + path_.string());
    std::string names(sections[header.e_shstrndx].sh_size, '\0');
    read(sections[header.e_shstrndx].sh_offset, names.data(), names.size());
    const std::string_view name_table(names);
    for (const ElfW(Shdr)& section : sections) {
      if ((section.sh_flags & (SHF_ALLOC | SHF_WRITE)) != (SHF_ALLOC | SHF_WRITE) || section.sh_size == 0) continue;
      if (section.sh_name >= name_table.size()) continue;
      const std::string_view name = name_table.substr(section.sh_name);
      if (name.substr(0, kCoveragePrefix.size()) == kCoveragePrefix) continue;
      std::uint64_t begin = section.sh_addr, end = section.sh_addr + section.sh_size;
      if (begin >= relro_begin && begin < relro_end) begin = relro_end;
      if (begin >= end) continue;
      auto* start = reinterpret_cast<std::uint8_t*>(base + begin);
      Segment s{start, std::vector<std::uint8_t>(end - begin)};
      CopyRaw(s.saved.data(), start, s.saved.size());
      segments_.push_back(std::move(s));
    }
  }

  // A copy neither sanitizer looks at: the image's globals sit between
  // poisoned red zones, which are copied as they are, and the copy is no
  // code of the drivers' to guide the fuzzer. Word by word where both ends
  // allow it.
  __attribute__((no_sanitize("address", "coverage"))) static void CopyRaw(void* to, const void* from,
                                                                            std::size_t size) {
    auto* out = static_cast<volatile std::uint8_t*>(to);
    const auto* in = static_cast<const volatile std::uint8_t*>(from);
    std::size_t i = 0;
    if (((reinterpret_cast<std::uintptr_t>(to) | reinterpret_cast<std::uintptr_t>(from)) & 7) == 0) {
      auto* out_words = static_cast<volatile std::uint64_t*>(to);
      const auto* in_words = static_cast<const volatile std::uint64_t*>(from);
      for (; i + 8 <= size; i += 8) out_words[i / 8] = in_words[i / 8];
    }
    for (; i < size; ++i) out[i] = in[i];
  }

  static std::filesystem::path DriverPath(const std::filesystem::path& path) {
    std::string stem = path.stem().string();
    if (stem.size() > kFuzzSuffix.size() && stem.ends_with(kFuzzSuffix)) stem.resize(stem.size() - kFuzzSuffix.size());
    return path.parent_path() / (stem + path.extension().string());
  }

  static constexpr std::uintptr_t kPage = 4096;
  static constexpr std::string_view kFuzzSuffix = "_fuzz";
  static constexpr std::string_view kCoveragePrefix = "__sancov";  // __sancov_cntrs, __sancov_pcs
  std::filesystem::path path_;
  std::filesystem::path registered_path_;
  void* module_ = nullptr;
  std::vector<Segment> segments_;
};

// The default board, made small: 16 MiB of RAM below 4 GiB and none above,
// a 64 KiB frame buffer, and no files read when it is applied (the static
// tables file and the DSDT are acpi_manager's: its target places the one,
// DriverStart gives the other from bytes read once).
inline dxesim::Board SmallBoard(const std::function<void(dxesim::Board&)>& adjust) {
  dxesim::Board board = dxesim::LoadBoard(DXESIM_BOARD_DIR);
  board.ram_top = std::uint64_t{16} << 20;
  board.ram_above_4g = 0;
  if (board.northbridge.graphics) board.northbridge.graphics->frame_buffer_bytes = std::uint64_t{64} << 10;
  board.firmware_files.clear();
  board.dsdt.reset();
  if (adjust) adjust(board);
  return board;
}

// The DSDT a target gives acpi_manager (which takes it at its start).
enum class GivenDsdt {
  kNone,
  kBoard,
  // The board's cut to its root ports (root_port_dsdt.h), for a target
  // whose input is not the DSDT and whose drivers read no more of it.
  kRootPorts,
};

class DriverStart {
 public:
  // `images`: the image files' names in the build tree
  // ("northbridge_init_fuzz"), started in this order; `adjust` changes the
  // board once, before any platform.
  explicit DriverStart(const std::vector<std::string>& images, const std::function<void(dxesim::Board&)>& adjust = {},
                       GivenDsdt dsdt = GivenDsdt::kNone)
      : board_(SmallBoard(adjust)) {
    for (const std::string& name : images) images_.push_back(std::make_unique<ResidentImage>(name));
    if (dsdt == GivenDsdt::kNone) return;
    const dxesim::Board full = dxesim::LoadBoard(DXESIM_BOARD_DIR);
    if (full.dsdt) dsdt_ = dxesim::ReadTableFile(*full.dsdt);
    if (dsdt == GivenDsdt::kRootPorts) {
      dsdt_ = root_port_dsdt::Cut(dsdt_);
      if (dsdt_.empty()) Finding("the board's DSDT names no root port");
    }
    routing_apic_ = board_.io_apics.empty() ? 0 : board_.io_apics.front().id;
  }

  // A fresh platform with the board; `place` puts the input where the
  // drivers read it; then the images start, each of which must start
  // (whatever the input, these drivers start). Returns the last one's status.
  EFI_STATUS Start(const std::function<void(dxesim::Platform&)>& place) {
    dxesim::Platform platform(dxesim::PlatformOptionsOf(board_));
    // Nothing here reads the hardware model's record of accesses.
    platform.hardware().SetTracing(false);
    dxesim::BootOptions options;
    dxesim::ApplyBoard(platform, board_, &options);
    if (!dsdt_.empty())
      dxesim::standins::InstallBoardAcpiData(platform, dsdt_, dxesim::standins::DefaultApicRouting(routing_apic_));
    place(platform);
    if (!platform.faults().empty()) Finding("platform faults placing the input:\n" + platform.faults().Describe());
    EFI_STATUS status = EFI_SUCCESS;
    for (const auto& image : images_) {
      image->Rewind();
      const int index = platform.images().AddModule(image->registered_path(), image->module());
      if (index < 0) Finding("cannot add " + image->path().string());
      const std::string name = image->registered_path().stem().string();
      try {
        status = platform.images().Start(index);
      } catch (const dxesim::ResetException&) {
        Finding("the start of " + name + " ended in a reset");
      }
      if (!platform.faults().empty())
        Finding("platform faults at the start of " + name + ":\n" + platform.faults().Describe());
      if (status != EFI_SUCCESS) Finding(name + " did not start: " + dxesim::StatusText(status));
    }
    return status;
  }

  const dxesim::Board& board() const { return board_; }

 private:
  std::vector<std::unique_ptr<ResidentImage>> images_;
  dxesim::Board board_;
  std::vector<std::uint8_t> dsdt_;  // for the board ACPI data protocol; empty: none
  std::uint8_t routing_apic_ = 0;
};

// One input of a target that reads several: its first byte (below
// `inputs`) picks which, the rest are the bytes `place` puts where the
// drivers read them. The fuzzer's return value.
inline int StartSelected(DriverStart& harness, const std::uint8_t* data, std::size_t size, std::size_t inputs,
                         const std::function<void(dxesim::Platform&, std::uint8_t, const std::uint8_t*, std::size_t)>& place) {
  if (size == 0 || data[0] >= inputs) return -1;
  harness.Start([&](dxesim::Platform& platform) { place(platform, data[0], data + 1, size - 1); });
  return 0;
}

inline constexpr std::uint32_t kNonVolatileAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Sets a variable to the input's bytes (none: the variable is not there).
inline void PlaceVariable(dxesim::Platform& platform, const std::u16string& name, const EFI_GUID& guid,
                          const std::uint8_t* data, std::size_t size, std::uint32_t attributes = kNonVolatileAttributes) {
  if (size == 0) {
    platform.variables().Set({name, guid, attributes, {}});
    return;
  }
  platform.variables().Set({name, guid, attributes, std::vector<std::uint8_t>(data, data + size)});
}

// The attributes the board gives a variable, or `fallback`.
inline std::uint32_t AttributesOf(const dxesim::Board& board, const std::u16string& name, std::uint32_t fallback) {
  for (const dxesim::BoardVariable& v : board.variables)
    if (v.name == name) return v.attributes;
  return fallback;
}

// The board's value of a variable, or `fallback`.
inline std::vector<std::uint8_t> ValueOf(const dxesim::Board& board, const std::u16string& name,
                                         std::vector<std::uint8_t> fallback) {
  for (const dxesim::BoardVariable& v : board.variables)
    if (v.name == name) return v.data;
  return fallback;
}

// A seed: the selector byte, then the bytes.
inline std::vector<std::uint8_t> Seed(std::uint8_t selector, const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint8_t> seed{selector};
  seed.insert(seed.end(), bytes.begin(), bytes.end());
  return seed;
}

using Seeds = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;

// Seeds from a firmware file of the board: each of its raw sections encoded
// alone, and the whole section stream, each behind `prefix` bytes (a
// selector, or none).
inline Seeds FirmwareFileSeeds(const EFI_GUID& file_name, const std::string& seed_name,
                               const std::vector<std::uint8_t>& prefix = {}) {
  const dxesim::Board board = dxesim::LoadBoard(DXESIM_BOARD_DIR);
  Seeds seeds;
  std::vector<std::uint8_t> whole = prefix;
  for (const dxesim::BoardFirmwareFile& file : board.firmware_files) {
    if (std::memcmp(&file.name, &file_name, sizeof(EFI_GUID)) != 0) continue;
    for (const auto& path : file.sections) {
      const std::vector<std::uint8_t> section =
          dxesim::FirmwareVolume::EncodeSection(EFI_SECTION_RAW, dxesim::ReadTableFile(path));
      std::vector<std::uint8_t> seed = prefix;
      seed.insert(seed.end(), section.begin(), section.end());
      seeds.push_back({seed_name + "-" + path.stem().string(), seed});
      whole.insert(whole.end(), section.begin(), section.end());
    }
  }
  seeds.push_back({seed_name, whole});
  return seeds;
}

// With DXESIM_WRITE_SEEDS=<dir>, writes each seed as a file.
inline void WriteSeeds(const Seeds& seeds) {
  const char* dir = std::getenv("DXESIM_WRITE_SEEDS");
  if (dir == nullptr) return;
  std::filesystem::create_directories(dir);
  for (const auto& [name, bytes] : seeds)
    std::ofstream(std::filesystem::path(dir) / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace fuzzing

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
// platform fault, a start that ended in a reset or a status the driver does
// not give aborts.
#pragma once

#include <dlfcn.h>
#include <link.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dxesim/board.h"
#include "dxesim/boot.h"
#include "dxesim/images.h"
#include "dxesim/platform.h"
#include "dxesim/standins/board_acpi_data.h"
#include "dxesim/standins/firmware_volume.h"
#include "dxesim/variables.h"
#include "fuzz_support.h"

namespace fuzzing {

// A driver image opened once, its writable data restorable.
class ResidentImage {
 public:
  explicit ResidentImage(const std::string& name) : path_(std::filesystem::path(DXESIM_IMAGE_DIR) / (name + ".so")) {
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
    base_ = map->l_addr;
    dl_iterate_phdr(&ResidentImage::KeepWritable, this);
    if (segments_.empty()) Finding("no writable data found in " + name);
  }

  // The driver-wide state as it was when the image was opened.
  void Rewind() {
    for (Segment& s : segments_) CopyRaw(s.start, s.saved.data(), s.saved.size());
  }

  const std::filesystem::path& path() const { return path_; }
  void* module() const { return module_; }

 private:
  struct Segment {
    std::uint8_t* start;
    std::vector<std::uint8_t> saved;
  };

  // The writable load segments of this module, less what is made read-only
  // after relocation.
  static int KeepWritable(dl_phdr_info* info, size_t, void* data) {
    auto* self = static_cast<ResidentImage*>(data);
    if (info->dlpi_addr != self->base_) return 0;
    std::uintptr_t relro_begin = 0, relro_end = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
      const ElfW(Phdr)& ph = info->dlpi_phdr[i];
      if (ph.p_type == PT_GNU_RELRO) {
        relro_begin = info->dlpi_addr + ph.p_vaddr;
        relro_end = (relro_begin + ph.p_memsz + kPage - 1) & ~(kPage - 1);
      }
    }
    for (int i = 0; i < info->dlpi_phnum; ++i) {
      const ElfW(Phdr)& ph = info->dlpi_phdr[i];
      if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W) == 0) continue;
      std::uintptr_t begin = info->dlpi_addr + ph.p_vaddr, end = begin + ph.p_memsz;
      if (begin >= relro_begin && begin < relro_end) begin = relro_end;
      if (begin >= end) continue;
      auto* start = reinterpret_cast<std::uint8_t*>(begin);
      Segment s{start, std::vector<std::uint8_t>(end - begin)};
      CopyRaw(s.saved.data(), start, s.saved.size());
      self->segments_.push_back(std::move(s));
    }
    return 1;
  }

  // A copy the address sanitizer does not look at: the image's globals sit
  // between poisoned red zones, which are copied as they are.
  // Word by word where both ends allow it.
  __attribute__((no_sanitize("address"))) static void CopyRaw(void* to, const void* from, std::size_t size) {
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

  static constexpr std::uintptr_t kPage = 4096;
  std::filesystem::path path_;
  void* module_ = nullptr;
  std::uintptr_t base_ = 0;
  std::vector<Segment> segments_;
};

// The default board, made small: 64 MiB of RAM below 4 GiB and none above,
// a 64 KiB frame buffer, and no files read when it is applied (the static
// tables file and the DSDT are acpi_manager's: its target places the one,
// DriverStart gives the other from bytes read once).
inline dxesim::Board SmallBoard(const std::function<void(dxesim::Board&)>& adjust) {
  dxesim::Board board = dxesim::LoadBoard(DXESIM_BOARD_DIR);
  board.ram_top = std::uint64_t{64} << 20;
  board.ram_above_4g = 0;
  if (board.northbridge.graphics) board.northbridge.graphics->frame_buffer_bytes = std::uint64_t{64} << 10;
  board.firmware_files.clear();
  board.dsdt.reset();
  if (adjust) adjust(board);
  return board;
}

class DriverStart {
 public:
  // `images`: the image files' names in the build tree
  // ("northbridge_init_fuzz"), started in this order; `adjust` changes the
  // board once, before any platform; `with_dsdt` gives the board's DSDT
  // (acpi_manager takes it at its start).
  explicit DriverStart(const std::vector<std::string>& images, const std::function<void(dxesim::Board&)>& adjust = {},
                       bool with_dsdt = false)
      : board_(SmallBoard(adjust)) {
    for (const std::string& name : images) images_.push_back(std::make_unique<ResidentImage>(name));
    if (!with_dsdt) return;
    const dxesim::Board full = dxesim::LoadBoard(DXESIM_BOARD_DIR);
    if (full.dsdt) dsdt_ = dxesim::ReadTableFile(*full.dsdt);
    routing_apic_ = board_.io_apics.empty() ? 0 : board_.io_apics.front().id;
  }

  // A fresh platform with the board; `place` puts the input where the
  // drivers read it; then the images start. Returns the last one's status.
  EFI_STATUS Start(const std::function<void(dxesim::Platform&)>& place) {
    dxesim::Platform platform(dxesim::PlatformOptionsOf(board_));
    dxesim::BootOptions options;
    dxesim::ApplyBoard(platform, board_, &options);
    if (!dsdt_.empty())
      dxesim::standins::InstallBoardAcpiData(platform, dsdt_, dxesim::standins::DefaultApicRouting(routing_apic_));
    place(platform);
    if (!platform.faults().empty()) Finding("platform faults placing the input:\n" + platform.faults().Describe());
    EFI_STATUS status = EFI_SUCCESS;
    for (const auto& image : images_) {
      image->Rewind();
      const int index = platform.images().AddModule(image->path(), image->module());
      if (index < 0) Finding("cannot add " + image->path().string());
      status = platform.images().Start(index);
      if (!platform.faults().empty())
        Finding("platform faults at the start of " + image->path().stem().string() + ":\n" +
                platform.faults().Describe());
      if (platform.images().image(index).reset_during_start) Finding("the start ended in a reset");
    }
    return status;
  }

  const dxesim::Board& board() const { return board_; }

 private:
  std::vector<std::unique_ptr<ResidentImage>> images_;
  dxesim::Board board_;
  std::vector<std::uint8_t> dsdt_;  // the board's DSDT, for the board ACPI data protocol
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

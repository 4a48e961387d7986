// Driver images: loading a host image (a shared object with local symbols),
// its image handle with EFI_LOADED_IMAGE_PROTOCOL, starting its entry point,
// and telling which image a code address belongs to.
//
// A driver whose entry point returns an error is unloaded, as UEFI has it:
// its image handle loses EFI_LOADED_IMAGE_PROTOCOL and its code and data are
// gone. The host keeps the module mapped, so that nothing crashes, but any
// event notification, protocol interface or configuration-table entry still
// pointing into it is a platform fault naming the image when it would be
// called or read (on real firmware, a call into freed memory).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "dxesim/platform.h"
#include "uefi/protocols/loaded_image.h"

namespace dxesim {

struct LoadedImage {
  std::string name;             // file name without extension, e.g. "acpi_manager"
  std::filesystem::path path;
  void* module = nullptr;       // dlopen handle
  bool owns_module = false;     // closed with the registry (not when the caller keeps it)
  EFI_IMAGE_ENTRY_POINT entry = nullptr;
  EFI_HANDLE handle = nullptr;  // image handle in the handle database
  std::uintptr_t code_begin = 0, code_end = 0;  // every mapped segment of the image
  bool started = false;
  EFI_STATUS start_status = EFI_NOT_STARTED;
  bool reset_during_start = false;  // the entry point ended in ResetSystem
  bool unloaded = false;            // its start failed and it was unloaded
  EFI_LOADED_IMAGE_PROTOCOL loaded_image{};
  // Its file in the firmware volume: the name, and the file path node plus
  // the end node that loaded_image.FilePath points at.
  EFI_GUID file_name{};
  std::array<std::uint8_t, sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH) + sizeof(EFI_END_DEVICE_PATH)> file_path{};
};

class ImageRegistry {
 public:
  explicit ImageRegistry(Platform& platform);
  ~ImageRegistry();

  // Loads an image file; returns its index, or records a fault and returns -1.
  int Load(const std::filesystem::path& path);
  // Loads <image_dir>/<name>.so.
  int LoadByName(const std::string& name);
  // Registers an image whose module (from dlopen) the caller opened and
  // keeps: it is not closed with the registry, and its driver-wide state is
  // whatever the caller left in it. A fuzzer starts one image on many
  // platforms this way. Returns the index, or records a fault and returns -1.
  int AddModule(const std::filesystem::path& path, void* module);
  // Calls the entry point with the image handle and the system table. A reset
  // inside the entry point ends the call (see ResetRecorder).
  EFI_STATUS Start(int index);

  const std::deque<LoadedImage>& images() const { return images_; }
  LoadedImage& image(int index) { return images_.at(static_cast<std::size_t>(index)); }
  // Index of the loaded image of this name, or -1.
  int Find(const std::string& name) const;
  // Name of the image whose code holds `address`, or "host". Every service
  // call asks, nearly always about the image the last one came from.
  const std::string& NameAt(const void* address) const {
    const auto a = reinterpret_cast<std::uintptr_t>(address);
    if (last_found_.begin <= a && a < last_found_.end) return *last_found_.name;
    return SearchNameAt(a);
  }
  // The image whose code the firmware core is running: the innermost entry
  // point or notification function it called that has not returned yet;
  // "host" when it runs none (a test or the boot sequencer calling in).
  const std::string& RunningImage() const { return running_.empty() ? kHost : *running_.back(); }
  // Marks the image holding `code` as running while the core calls it; a
  // reset that leaves the call through an exception ends the mark too.
  class Running {
   public:
    Running(ImageRegistry& registry, const void* code) : registry_(registry) {
      registry_.running_.push_back(&registry_.NameAt(code));
    }
    ~Running() { registry_.running_.pop_back(); }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

   private:
    ImageRegistry& registry_;
  };
  // "image+0xOFFSET" of a code address (offset from the image's first
  // mapped byte, as addr2line takes it), or "host" / "0x..." outside them.
  std::string LocationAt(const void* address) const;
  // Name of the image whose image handle this is, or "" when none.
  std::string NameOfHandle(EFI_HANDLE handle) const;
  // Name of the unloaded image whose code or data holds `address`, or "".
  std::string UnloadedImageAt(const void* address) const;

  // DXESIM_IMAGE_DIR when set, else the "images" folder of the build tree
  // the running executable belongs to.
  static std::filesystem::path DefaultImageDir();

  // The image handle of the firmware core, every driver's ParentHandle, and
  // the handle of the firmware volume the drivers are loaded from (their
  // DeviceHandle: EFI_FIRMWARE_VOLUME2_PROTOCOL when the board has one, and
  // a firmware-volume device path). Made with the first image loaded.
  EFI_HANDLE CoreHandle() const { return core_handle_; }
  EFI_HANDLE VolumeHandle() const { return volume_handle_; }
  // The name of the firmware volume the images come from.
  static constexpr EFI_GUID kVolumeName = MakeGuid("5C3F7A1E-2B9D-4E6A-8F01-D7C4B2A9E610");
  // The firmware file name of an image: derived from its name, the same in
  // every run.
  static EFI_GUID FileNameOf(const std::string& name);

 private:
  // Unloads an image whose start failed.
  void Unload(LoadedImage& image);
  // Makes the core's image handle and the volume's handle when missing.
  void EnsureLoaderHandles();

  static const std::string kHost;
  // NameAt's search through every image.
  const std::string& SearchNameAt(std::uintptr_t address) const;
  // Notes whether a newly added image's code range overlaps an earlier one's.
  void NoteCodeRange(const LoadedImage& added);

  Platform& platform_;
  std::deque<LoadedImage> images_;  // stable addresses: protocols point into it
  std::vector<const std::string*> running_;  // names in images_, innermost last
  // The code range and name of the image NameAt found last (images_ keeps
  // its elements in place), and whether two images' code ranges overlap
  // (the same module added twice), when that answer is not kept.
  struct FoundImage {
    std::uintptr_t begin = 0, end = 0;
    const std::string* name = nullptr;
  };
  mutable FoundImage last_found_;
  bool code_ranges_overlap_ = false;
  std::filesystem::path scratch_dir_;
  EFI_HANDLE core_handle_ = nullptr;
  EFI_HANDLE volume_handle_ = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL core_image_{};
  std::array<std::uint8_t, sizeof(MEDIA_FW_VOL_DEVICE_PATH) + sizeof(EFI_END_DEVICE_PATH)> volume_path_{};
};

}  // namespace dxesim

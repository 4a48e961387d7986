#include "dxesim/images.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <vector>

#include "dxesim/handles.h"
#include "dxesim/hex_text.h"
#include "dxesim/reset.h"
#include "uefi/protocols/firmware_volume2.h"

namespace dxesim {
namespace {

constexpr const char* kEntryPointSymbol = "DriverEntry";

struct SegmentSearch {
  const void* probe;  // any address inside the wanted object
  std::uintptr_t begin = 0, end = 0;
};

// Finds the load range of the shared object that holds `probe`.
int FindSegments(dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<SegmentSearch*>(data);
  std::uintptr_t lo = UINTPTR_MAX, hi = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    std::uintptr_t b = info->dlpi_addr + ph.p_vaddr;
    lo = std::min(lo, b);
    hi = std::max(hi, b + ph.p_memsz);
  }
  auto p = reinterpret_cast<std::uintptr_t>(search->probe);
  if (lo <= p && p < hi) {
    search->begin = lo;
    search->end = hi;
    return 1;
  }
  return 0;
}

// Folders of image copies this process made and has not removed yet, with
// the process that made each. A registry that lives until the process ends
// (a fuzz target's platform) never runs its destructor: what it leaves is
// removed when the process exits. A forked child leaves its parent's alone.
struct ScratchFolder {
  std::filesystem::path path;
  pid_t maker;
};

std::mutex& ScratchFoldersLock() {
  static auto* lock = new std::mutex();
  return *lock;
}

std::vector<ScratchFolder>& OpenScratchFolders() {
  static auto* folders = new std::vector<ScratchFolder>();
  return *folders;
}

// DXESIM_KEEP_IMAGE_COPIES=1 keeps them, for a profiler that reads the
// images' symbols after the process has ended.
bool KeepImageCopies() {
  const char* keep = std::getenv("DXESIM_KEEP_IMAGE_COPIES");
  return keep != nullptr && *keep != '\0' && *keep != '0';
}

void RemoveScratchFoldersAtExit() {
  std::lock_guard<std::mutex> hold(ScratchFoldersLock());
  for (const ScratchFolder& folder : OpenScratchFolders()) {
    std::error_code ec;
    if (folder.maker == getpid() && !KeepImageCopies()) std::filesystem::remove_all(folder.path, ec);
  }
  OpenScratchFolders().clear();
}

void RememberScratchFolder(const std::filesystem::path& path) {
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(RemoveScratchFoldersAtExit); });
  std::lock_guard<std::mutex> hold(ScratchFoldersLock());
  OpenScratchFolders().push_back({path, getpid()});
}

void ForgetScratchFolder(const std::filesystem::path& path) {
  std::lock_guard<std::mutex> hold(ScratchFoldersLock());
  std::vector<ScratchFolder>& folders = OpenScratchFolders();
  for (auto it = folders.begin(); it != folders.end(); ++it) {
    if (it->path == path) {
      folders.erase(it);
      return;
    }
  }
}

// A copy of the image file to load, in this registry's folder of copies
// (made on first use); empty after recording a fault.
std::filesystem::path CopyForLoading(Platform& platform, std::filesystem::path& scratch_dir,
                                     const std::filesystem::path& path, std::size_t number) {
  std::error_code ec;
  if (scratch_dir.empty()) {
    std::string templ = (std::filesystem::temp_directory_path() / "dxesim-images-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) {
      platform.faults().Record("host", "LoadImage", "cannot create a folder for image copies");
      return {};
    }
    scratch_dir = templ;
    RememberScratchFolder(scratch_dir);
  }
  std::filesystem::path copy = scratch_dir / (path.stem().string() + "." + std::to_string(number) + ".so");
  if (!std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing, ec)) {
    platform.faults().Record("host", "LoadImage", "cannot read image " + path.string() + ": " + ec.message());
    return {};
  }
  return copy;
}

}  // namespace

ImageRegistry::ImageRegistry(Platform& platform) : platform_(platform) {}

ImageRegistry::~ImageRegistry() {
  for (LoadedImage& image : images_) {
    if (image.module != nullptr && image.owns_module) dlclose(image.module);
  }
  if (!scratch_dir_.empty()) {
    std::error_code ec;
    if (!KeepImageCopies()) std::filesystem::remove_all(scratch_dir_, ec);
    ForgetScratchFolder(scratch_dir_);
  }
}

std::filesystem::path ImageRegistry::DefaultImageDir() {
  if (const char* dir = std::getenv("DXESIM_IMAGE_DIR"); dir != nullptr && *dir != '\0') return dir;
  return DXESIM_BUILD_IMAGE_DIR;
}

int ImageRegistry::LoadByName(const std::string& name) { return Load(DefaultImageDir() / (name + ".so")); }

int ImageRegistry::Load(const std::filesystem::path& path) {
  // An image the dynamic loader has no longer mapped is loaded from its file
  // and starts with fresh driver-wide state. One it still has mapped (loaded
  // again in this platform, or kept after an earlier platform closed it)
  // would come back with the state it was left in: such a load gets a copy
  // of the file of its own.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    platform_.faults().Record("host", "LoadImage", "cannot read image " + path.string() + ": " +
                                                       (ec ? ec.message() : std::string("not a file")));
    return -1;
  }
  std::filesystem::path load = path;
  if (void* mapped = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD); mapped != nullptr) {
    dlclose(mapped);
    load = CopyForLoading(platform_, scratch_dir_, path, images_.size());
    if (load.empty()) return -1;
  }
  void* module = dlopen(load.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    platform_.faults().Record("host", "LoadImage", std::string("cannot load ") + path.string() + ": " + dlerror());
    return -1;
  }
  const int index = AddModule(path, module);
  if (index < 0) {
    dlclose(module);
    return -1;
  }
  images_[static_cast<std::size_t>(index)].owns_module = true;
  return index;
}

int ImageRegistry::AddModule(const std::filesystem::path& path, void* module) {
  const std::string name = path.stem().string();
  void* entry = dlsym(module, kEntryPointSymbol);
  if (entry == nullptr) {
    platform_.faults().Record("host", "LoadImage", path.string() + " has no entry point " + kEntryPointSymbol);
    return -1;
  }
  SegmentSearch search{entry};
  dl_iterate_phdr(&FindSegments, &search);

  LoadedImage& image = images_.emplace_back();
  image.name = name;
  image.path = path;
  image.module = module;
  image.entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(entry);
  image.code_begin = search.begin;
  image.code_end = search.end;
  NoteCodeRange(image);
  image.loaded_image.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  image.loaded_image.SystemTable = platform_.SystemTable();
  image.loaded_image.ImageBase = reinterpret_cast<VOID*>(search.begin);
  image.loaded_image.ImageSize = search.end - search.begin;
  image.loaded_image.ImageCodeType = EfiBootServicesCode;
  image.loaded_image.ImageDataType = EfiBootServicesData;
  // Loaded by the core from a file of the firmware volume.
  EnsureLoaderHandles();
  image.file_name = FileNameOf(name);
  const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH file{
      {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, {sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH), 0}}, image.file_name};
  const EFI_END_DEVICE_PATH end{{END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_END_DEVICE_PATH), 0}}};
  std::memcpy(image.file_path.data(), &file, sizeof(file));
  std::memcpy(image.file_path.data() + sizeof(file), &end, sizeof(end));
  image.loaded_image.ParentHandle = core_handle_;
  image.loaded_image.DeviceHandle = volume_handle_;
  image.loaded_image.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(image.file_path.data());
  EFI_STATUS status =
      platform_.handles().Install(&image.handle, EFI_LOADED_IMAGE_PROTOCOL_GUID, &image.loaded_image, "platform");
  if (EFI_ERROR(status)) {
    platform_.faults().Record("host", "LoadImage", "cannot install the loaded-image protocol for " + name);
  }
  return static_cast<int>(images_.size() - 1);
}

EFI_STATUS ImageRegistry::Start(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= images_.size()) return EFI_INVALID_PARAMETER;
  LoadedImage& image = images_[static_cast<std::size_t>(index)];
  if (image.started) {
    platform_.faults().Record("host", "StartImage", image.name + " was started twice");
    return EFI_ALREADY_STARTED;
  }
  image.started = true;
  try {
    Running running(*this, reinterpret_cast<const void*>(image.entry));
    image.start_status = image.entry(image.handle, platform_.SystemTable());
  } catch (const ResetException&) {
    image.reset_during_start = true;
    image.start_status = EFI_ABORTED;
    throw;
  }
  if (EFI_ERROR(image.start_status)) Unload(image);
  return image.start_status;
}

EFI_GUID ImageRegistry::FileNameOf(const std::string& name) {
  // Two FNV-1a hashes of the name make the 16 bytes.
  auto fnv = [&](std::uint64_t hash) {
    for (unsigned char c : name) hash = (hash ^ c) * 0x100000001B3ULL;
    return hash;
  };
  const std::uint64_t low = fnv(0xCBF29CE484222325ULL), high = fnv(0x84222325CBF29CE4ULL);
  EFI_GUID guid;
  std::memcpy(&guid, &low, sizeof(low));
  std::memcpy(reinterpret_cast<std::uint8_t*>(&guid) + sizeof(low), &high, sizeof(high));
  return guid;
}

void ImageRegistry::EnsureLoaderHandles() {
  HandleDatabase& handles = platform_.handles();
  if (core_handle_ == nullptr) {
    core_image_.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
    core_image_.SystemTable = platform_.SystemTable();
    core_image_.ImageCodeType = EfiBootServicesCode;
    core_image_.ImageDataType = EfiBootServicesData;
    handles.Install(&core_handle_, EFI_LOADED_IMAGE_PROTOCOL_GUID, &core_image_, "platform");
  }
  if (volume_handle_ == nullptr) {
    const MEDIA_FW_VOL_DEVICE_PATH volume{
        {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, {sizeof(MEDIA_FW_VOL_DEVICE_PATH), 0}}, kVolumeName};
    const EFI_END_DEVICE_PATH end{
        {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_END_DEVICE_PATH), 0}}};
    std::memcpy(volume_path_.data(), &volume, sizeof(volume));
    std::memcpy(volume_path_.data() + sizeof(volume), &end, sizeof(end));
    // The board's firmware volume when it has one, else a handle of its own.
    const std::vector<EFI_HANDLE> volumes = handles.HandlesWith(EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID);
    volume_handle_ = volumes.empty() ? nullptr : volumes.front();
    handles.Install(&volume_handle_, EFI_DEVICE_PATH_PROTOCOL_GUID, volume_path_.data(), "platform");
  }
}

void ImageRegistry::Unload(LoadedImage& image) {
  image.unloaded = true;
  platform_.handles().Uninstall(image.handle, EFI_LOADED_IMAGE_PROTOCOL_GUID, &image.loaded_image, "platform");
}

std::string ImageRegistry::UnloadedImageAt(const void* address) const {
  auto a = reinterpret_cast<std::uintptr_t>(address);
  for (const LoadedImage& image : images_) {
    if (image.unloaded && image.code_begin <= a && a < image.code_end) return image.name;
  }
  return "";
}

int ImageRegistry::Find(const std::string& name) const {
  for (std::size_t i = 0; i < images_.size(); ++i) {
    if (images_[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

const std::string ImageRegistry::kHost = "host";

// NameAt answers from the image found last: images are only added and keep
// their code ranges, so while no two ranges overlap the image last found is
// the first that holds the address, as the search below would answer.
const std::string& ImageRegistry::SearchNameAt(std::uintptr_t a) const {
  for (const LoadedImage& image : images_) {
    if (image.code_begin <= a && a < image.code_end) {
      if (!code_ranges_overlap_) last_found_ = {image.code_begin, image.code_end, &image.name};
      return image.name;
    }
  }
  return kHost;
}

void ImageRegistry::NoteCodeRange(const LoadedImage& added) {
  for (const LoadedImage& image : images_) {
    if (&image != &added && image.code_begin < added.code_end && added.code_begin < image.code_end)
      code_ranges_overlap_ = true;
  }
  if (code_ranges_overlap_) last_found_ = {};
}

std::string ImageRegistry::LocationAt(const void* address) const {
  auto a = reinterpret_cast<std::uintptr_t>(address);
  for (const LoadedImage& image : images_) {
    if (image.code_begin <= a && a < image.code_end) return image.name + "+" + HexText(a - image.code_begin);
  }
  return HexText(a);
}

std::string ImageRegistry::NameOfHandle(EFI_HANDLE handle) const {
  for (const LoadedImage& image : images_) {
    if (image.handle == handle && handle != nullptr) return image.name;
  }
  return "";
}

}  // namespace dxesim

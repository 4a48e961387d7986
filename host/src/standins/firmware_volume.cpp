/*
 * Simulates a read-only firmware volume held in memory and serves it through the Firmware Volume 2
 * protocol. Files are added as encoded section streams; a read finds the file by GUID, walks its
 * sections if one is wanted, and passes the bytes to a shared delivery step that allocates or
 * fills the caller's buffer. Section reads are logged with their final status. Volumes are owned
 * by a process-wide registry keyed by platform, which is pruned whenever a volume is added.
 */
#include "dxesim/standins/firmware_volume.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <span>
#include <string>

#include "dxesim/handles.h"
#include "dxesim/memory.h"
#include "installed_instance.h"

namespace dxesim {

namespace {

constexpr std::size_t kSectionHeaderSize = sizeof(EFI_COMMON_SECTION_HEADER);
// A size field of 0xFFFFFF means a 32-bit ExtendedSize follows the header.
constexpr std::uint32_t kExtendedSizeMarker = 0xFFFFFF;
// Eight bytes: the common header followed by the 32-bit size.
constexpr std::size_t kExtendedHeaderSize = kSectionHeaderSize + sizeof(std::uint32_t);
constexpr std::size_t kSectionAlignment = 4;
// What GetVolumeAttributes reports: readable, read status on, nothing else.
constexpr EFI_FV_ATTRIBUTES kFv2ReadDisableCap = 0x1;
constexpr EFI_FV_ATTRIBUTES kFv2ReadEnableCap = 0x2;
constexpr EFI_FV_ATTRIBUTES kFv2ReadStatus = 0x4;
constexpr EFI_FV_ATTRIBUTES kVolumeAttributes = kFv2ReadDisableCap | kFv2ReadEnableCap | kFv2ReadStatus;
constexpr EFI_FV_FILE_ATTRIBUTES kFileAttributes = 0;

// One section found in a stream.
struct Section {
  // The type byte as stored in the header.
  EFI_SECTION_TYPE type;
  // The payload without its header. It is a view into the file's image, so it is valid only while
  // that image is unchanged.
  std::span<const std::uint8_t> data;
};

// Walks the stream to instance `instance` of `type` (EFI_SECTION_ALL: any).
// EFI_NOT_FOUND past the last section, EFI_VOLUME_CORRUPTED when a header
// the walk reaches is malformed.
EFI_STATUS FindSection(std::span<const std::uint8_t> stream, EFI_SECTION_TYPE type, UINTN instance,
                       Section* found) {
  std::size_t offset = 0;
  UINTN seen = 0;
  while (offset < stream.size()) {
    // Fewer bytes left than a header needs means a truncated stream, not a normal end.
    if (stream.size() - offset < kSectionHeaderSize) return EFI_VOLUME_CORRUPTED;
    const std::uint8_t* header = stream.data() + offset;
    // The size is 24-bit little-endian and includes the header: bytes 14 00 00 mean 20 bytes, of
    // which 16 are payload.
    std::uint64_t size = std::uint64_t(header[0]) | std::uint64_t(header[1]) << 8 | std::uint64_t(header[2]) << 16;
    std::size_t header_size = kSectionHeaderSize;
    if (size == kExtendedSizeMarker) {
      if (stream.size() - offset < kExtendedHeaderSize) return EFI_VOLUME_CORRUPTED;
      std::uint32_t extended = 0;
      // Copied rather than read through a cast, since the bytes carry no alignment guarantee.
      std::memcpy(&extended, header + kSectionHeaderSize, sizeof(extended));
      size = extended;
      header_size = kExtendedHeaderSize;
    }
    // The lower bound keeps the payload length from wrapping below zero and stops a size of 0 from
    // looping forever. The upper bound keeps the payload inside the stream.
    if (size < header_size || size > stream.size() - offset) return EFI_VOLUME_CORRUPTED;
    const EFI_SECTION_TYPE section_type = header[3];
    if (type == EFI_SECTION_ALL || section_type == type) {
      // Instances are zero-based and count matching sections only, so instance 1 of a type is its
      // second occurrence, whatever lies between. Headers after the match are not examined.
      if (seen == instance) {
        *found = Section{section_type, stream.subspan(offset + header_size, size - header_size)};
        return EFI_SUCCESS;
      }
      ++seen;
    }
    // Sections start on 4-byte boundaries relative to the stream: a 5-byte section moves the
    // offset by 8. The padding may be absent after the last section, in which case the offset
    // passes the end and the loop stops.
    offset += (size + kSectionAlignment - 1) & ~std::uint64_t(kSectionAlignment - 1);
  }
  return EFI_NOT_FOUND;
}

// Hands data to the caller per the Buffer / *Buffer / *BufferSize rules.
EFI_STATUS Deliver(const ServiceCall& call, std::span<const std::uint8_t> data, VOID** Buffer, UINTN* BufferSize) {
  // A null *Buffer asks the service to allocate. The pool buffer then belongs to the caller, and
  // at least one byte is requested so that an empty payload does not become a zero-size
  // allocation.
  if (*Buffer == nullptr) {
    void* buffer = call.platform.memory().AllocatePoolFor(EfiBootServicesData, std::max<std::size_t>(data.size(), 1),
                                                          call.caller);
    // Neither output has been written yet, so the caller keeps its null buffer and old size.
    if (buffer == nullptr) return EFI_OUT_OF_RESOURCES;
    if (!data.empty()) std::memcpy(buffer, data.data(), data.size());
    *Buffer = buffer;
    *BufferSize = data.size();
    return EFI_SUCCESS;
  }
  // The caller's capacity must be saved here, because *BufferSize is overwritten with the full
  // size below.
  const std::size_t room = *BufferSize;
  const std::size_t copied = std::min(room, data.size());
  // Only the bytes about to be written are checked, not the whole capacity the caller claims.
  if (!call.Usable(*Buffer, copied, "*Buffer")) return EFI_INVALID_PARAMETER;
  if (copied != 0) std::memcpy(*Buffer, data.data(), copied);
  *BufferSize = data.size();
  // Truncation is a warning, so EFI_ERROR does not catch it. With room for 4 bytes and 10 to
  // deliver, 4 are copied, *BufferSize becomes 10 and the warning is returned.
  return copied < data.size() ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

// Owns the volumes by platform address. They are held through unique_ptr because the handle
// database refers to the protocol inside each volume, and that address must survive growth of the
// vector.
std::map<const Platform*, std::vector<std::unique_ptr<FirmwareVolume>>>& Registry() {
  static std::map<const Platform*, std::vector<std::unique_ptr<FirmwareVolume>>> registry;
  return registry;
}

}  // namespace

// The protocol's entry points. They are static functions, so they recover their volume from This
// through VolumeOf; GetInfo and SetInfo need no volume and skip that step.
struct FirmwareVolumeServices {
  // The volume behind This when This is an installed instance; else a
  // fault and null (This is never read through before that).
  static FirmwareVolume* VolumeOf(const ServiceCall& call, const EFI_FIRMWARE_VOLUME2_PROTOCOL* This) {
    if (!standins::IsInstalledInstance(call, This, EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID,
                                       "EFI_FIRMWARE_VOLUME2_PROTOCOL"))
      return nullptr;
    // Instance starts with the protocol: the interface address is the
    // instance's.
    return reinterpret_cast<const FirmwareVolume::Instance*>(This)->self;
  }

  static EFI_STATUS EFIAPI GetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This,
                                               EFI_FV_ATTRIBUTES* FvAttributes) {
    ServiceCall call("FirmwareVolume2.GetVolumeAttributes", __builtin_return_address(0));
    if (VolumeOf(call, This) == nullptr) return EFI_INVALID_PARAMETER;
    if (!call.Usable(FvAttributes, sizeof(*FvAttributes), "FvAttributes")) return EFI_INVALID_PARAMETER;
    *FvAttributes = kVolumeAttributes;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI SetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This,
                                               EFI_FV_ATTRIBUTES* FvAttributes) {
    ServiceCall call("FirmwareVolume2.SetVolumeAttributes", __builtin_return_address(0));
    if (VolumeOf(call, This) == nullptr) return EFI_INVALID_PARAMETER;
    // FvAttributes is written even though the request is refused: the caller gets back the
    // attributes that remain in force.
    if (!call.Usable(FvAttributes, sizeof(*FvAttributes), "FvAttributes")) return EFI_INVALID_PARAMETER;
    // Nothing about this volume can be changed.
    *FvAttributes = kVolumeAttributes;
    return EFI_ACCESS_DENIED;
  }

  static EFI_STATUS EFIAPI ReadFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* NameGuid,
                                    VOID** Buffer, UINTN* BufferSize, EFI_FV_FILETYPE* FoundType,
                                    EFI_FV_FILE_ATTRIBUTES* FileAttributes, UINT32* AuthenticationStatus) {
    ServiceCall call("FirmwareVolume2.ReadFile", __builtin_return_address(0));
    FirmwareVolume* volume = VolumeOf(call, This);
    if (volume == nullptr) return EFI_INVALID_PARAMETER;
    // Buffer itself may be null, which asks for the size alone, but the other outputs are required
    // even then. They are checked before the lookup, so a bad pointer is reported whether or not
    // the file exists.
    if (!call.Usable(NameGuid, sizeof(*NameGuid), "NameGuid") ||
        (Buffer != nullptr && !call.Usable(Buffer, sizeof(*Buffer), "Buffer")) ||
        !call.Usable(BufferSize, sizeof(*BufferSize), "BufferSize") ||
        !call.Usable(FoundType, sizeof(*FoundType), "FoundType") ||
        !call.Usable(FileAttributes, sizeof(*FileAttributes), "FileAttributes") ||
        !call.Usable(AuthenticationStatus, sizeof(*AuthenticationStatus), "AuthenticationStatus"))
      return EFI_INVALID_PARAMETER;
    const FirmwareVolume::File* file = volume->FindFile(*NameGuid);
    // A missing file leaves the outputs as the caller set them.
    if (file == nullptr) return EFI_NOT_FOUND;
    *FoundType = file->type;
    *FileAttributes = kFileAttributes;
    *AuthenticationStatus = 0;
    if (Buffer == nullptr) {
      *BufferSize = file->image.size();
      return EFI_SUCCESS;
    }
    // The type and attributes are already set by now, so they are valid even when delivery
    // truncates the data. The image is delivered whole, section headers included.
    return Deliver(call, file->image, Buffer, BufferSize);
  }

  static EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* NameGuid,
                                       EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID** Buffer,
                                       UINTN* BufferSize, UINT32* AuthenticationStatus) {
    ServiceCall call("FirmwareVolume2.ReadSection", __builtin_return_address(0));
    FirmwareVolume* volume = VolumeOf(call, This);
    if (volume == nullptr) return EFI_INVALID_PARAMETER;
    // Unlike ReadFile, a null Buffer is rejected here; there is no size-only query.
    if (!call.Usable(NameGuid, sizeof(*NameGuid), "NameGuid") || !call.Usable(Buffer, sizeof(*Buffer), "Buffer") ||
        !call.Usable(BufferSize, sizeof(*BufferSize), "BufferSize") ||
        !call.Usable(AuthenticationStatus, sizeof(*AuthenticationStatus), "AuthenticationStatus"))
      return EFI_INVALID_PARAMETER;
    // Stands when no file has the name, so a missing file and a missing section give the same
    // status.
    EFI_STATUS status = EFI_NOT_FOUND;
    if (const FirmwareVolume::File* file = volume->FindFile(*NameGuid)) {
      Section section{};
      // The walk runs over the stored image, and the resulting view is used before anything could
      // change it.
      status = FindSection(file->image, SectionType, SectionInstance, &section);
      if (status == EFI_SUCCESS) {
        *AuthenticationStatus = 0;
        status = Deliver(call, section.data, Buffer, BufferSize);
      }
    }
    // Logged after delivery so that the entry holds the status the caller receives, including
    // misses, corrupt streams and truncation. Calls rejected for a bad argument return earlier and
    // leave no entry.
    volume->section_reads_.push_back({*NameGuid, SectionInstance, status});
    return status;
  }

  static EFI_STATUS EFIAPI WriteFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, UINT32, EFI_FV_WRITE_POLICY,
                                     EFI_FV_WRITE_FILE_DATA*) {
    ServiceCall call("FirmwareVolume2.WriteFile", __builtin_return_address(0));
    if (VolumeOf(call, This) == nullptr) return EFI_INVALID_PARAMETER;
    // The write data is not looked at; any write through a valid This is refused.
    return EFI_WRITE_PROTECTED;
  }

  // Key: a UINTN holding the index of the next file to report (0 at start).
  static EFI_STATUS EFIAPI GetNextFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, VOID* Key,
                                       EFI_FV_FILETYPE* FileType, EFI_GUID* NameGuid,
                                       EFI_FV_FILE_ATTRIBUTES* Attributes, UINTN* Size) {
    ServiceCall call("FirmwareVolume2.GetNextFile", __builtin_return_address(0));
    FirmwareVolume* volume = VolumeOf(call, This);
    if (volume == nullptr) return EFI_INVALID_PARAMETER;
    if (!call.Usable(Key, sizeof(UINTN), "Key") || !call.Usable(FileType, sizeof(*FileType), "FileType") ||
        !call.Usable(NameGuid, sizeof(*NameGuid), "NameGuid") ||
        !call.Usable(Attributes, sizeof(*Attributes), "Attributes") || !call.Usable(Size, sizeof(*Size), "Size"))
      return EFI_INVALID_PARAMETER;
    // Key is an untyped caller buffer, so the index is copied in and out instead of being accessed
    // as a UINTN.
    UINTN index = 0;
    std::memcpy(&index, Key, sizeof(index));
    // FileType is both filter and result. It is saved before being overwritten, and a caller
    // listing every type must set it back to 0 before the next call.
    const EFI_FV_FILETYPE wanted = *FileType;
    while (index < volume->files_.size()) {
      // The index moves on before the filter is applied, so Key ends up just past the file
      // reported. With two files and no filter, Key goes 0, 1, 2, and the third call returns
      // EFI_NOT_FOUND.
      const FirmwareVolume::File& file = volume->files_[index++];
      if (wanted != 0 && file.type != wanted) continue;  // 0: EFI_FV_FILETYPE_ALL
      std::memcpy(Key, &index, sizeof(index));
      *FileType = file.type;
      *NameGuid = file.name;
      *Attributes = kFileAttributes;
      *Size = file.image.size();
      return EFI_SUCCESS;
    }
    // Files the filter skipped are recorded as passed, so repeating the call does not scan them
    // again.
    std::memcpy(Key, &index, sizeof(index));
    return EFI_NOT_FOUND;
  }

  static EFI_STATUS EFIAPI GetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, const EFI_GUID*, UINTN*, VOID*) {
    // Returned without looking at the arguments, so a bad This causes no fault here.
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI SetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, const EFI_GUID*, UINTN, const VOID*) {
    return EFI_UNSUPPORTED;
  }
};

// Fills the function table and the back pointer that VolumeOf follows. As the pointer holds this
// object's address, the volume must not be moved.
FirmwareVolume::FirmwareVolume() {
  instance_.self = this;
  EFI_FIRMWARE_VOLUME2_PROTOCOL& p = instance_.protocol;
  p.GetVolumeAttributes = FirmwareVolumeServices::GetVolumeAttributes;
  p.SetVolumeAttributes = FirmwareVolumeServices::SetVolumeAttributes;
  p.ReadFile = FirmwareVolumeServices::ReadFile;
  p.ReadSection = FirmwareVolumeServices::ReadSection;
  p.WriteFile = FirmwareVolumeServices::WriteFile;
  p.GetNextFile = FirmwareVolumeServices::GetNextFile;
  // Tells callers how much storage GetNextFile needs for Key. It must match the type copied there.
  p.KeySize = sizeof(UINTN);
  p.ParentHandle = nullptr;
  p.GetInfo = FirmwareVolumeServices::GetInfo;
  p.SetInfo = FirmwareVolumeServices::SetInfo;
}

FirmwareVolume::~FirmwareVolume() = default;

// Writes the header layout that FindSection reads, followed by the payload. No padding is added,
// so whoever joins sections must align them.
std::vector<std::uint8_t> FirmwareVolume::EncodeSection(EFI_SECTION_TYPE type, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out;
  const std::uint64_t small_size = kSectionHeaderSize + data.size();
  // Strictly less, because a total of exactly 0xFFFFFF would be read as the extended marker. Three
  // payload bytes give a total of 7 and the header 07 00 00 plus the type.
  if (small_size < kExtendedSizeMarker) {
    out = {std::uint8_t(small_size), std::uint8_t(small_size >> 8), std::uint8_t(small_size >> 16), type};
  } else {
    // The extended size counts the longer 8-byte header, not the 4-byte one.
    const std::uint32_t size = std::uint32_t(kExtendedHeaderSize + data.size());
    out = {0xFF, 0xFF, 0xFF, type, std::uint8_t(size), std::uint8_t(size >> 8), std::uint8_t(size >> 16),
           std::uint8_t(size >> 24)};
  }
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

FirmwareVolume& FirmwareVolume::AddRawSectionFile(const EFI_GUID& name, std::vector<std::vector<std::uint8_t>> sections) {
  std::vector<std::uint8_t> image;
  // Padding goes in front of a section, never after the last. Payloads of 1 and 2 bytes give a
  // 5-byte section, 3 zero bytes, then a 6-byte section at offset 8: 14 bytes in all.
  for (const auto& data : sections) {
    while (image.size() % kSectionAlignment != 0) image.push_back(0);
    const std::vector<std::uint8_t> section = EncodeSection(EFI_SECTION_RAW, data);
    image.insert(image.end(), section.begin(), section.end());
  }
  return AddFileImage(name, std::move(image));
}

// Stores the image without parsing it, so a malformed stream shows up as an error from
// ReadSection. Adding a file may relocate the stored ones, which invalidates pointers obtained
// from FindFile.
FirmwareVolume& FirmwareVolume::AddFileImage(const EFI_GUID& name, std::vector<std::uint8_t> image,
                                             EFI_FV_FILETYPE type) {
  files_.push_back(File{name, type, std::move(image)});
  return *this;
}

const FirmwareVolume::File* FirmwareVolume::FindFile(const EFI_GUID& name) const {
  // The first match wins. A second file with the same name cannot be reached by name, though
  // GetNextFile still lists it.
  for (const File& file : files_)
    if (file.name == name) return &file;
  return nullptr;
}

FirmwareVolume& AddFirmwareVolume(Platform& platform) {
  auto& registry = Registry();
  // Only one platform lives at a time: volumes of earlier ones go (also
  // those of an earlier platform at this same address, whose handles this
  // platform does not have).
  for (auto it = registry.begin(); it != registry.end();)
    it = it->first != &platform ? registry.erase(it) : std::next(it);
  auto& volumes = registry[&platform];
  // A volume is kept only while its handle still carries the protocol. References to volumes that
  // fail this test dangle after the call.
  const std::vector<EFI_HANDLE> live = platform.handles().HandlesWith(EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID);
  std::erase_if(volumes, [&](const std::unique_ptr<FirmwareVolume>& v) {
    return std::find(live.begin(), live.end(), v->handle_) == live.end();
  });
  // The registry takes ownership before the interface is registered, so the address given to the
  // handle database is the final one.
  volumes.push_back(std::make_unique<FirmwareVolume>());
  FirmwareVolume& volume = *volumes.back();
  platform.handles().Install(&volume.handle_, EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, volume.protocol(), "platform");
  return volume;
}

}  // namespace dxesim

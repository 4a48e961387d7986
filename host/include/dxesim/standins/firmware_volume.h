// Stand-in for firmware volumes: EFI_FIRMWARE_VOLUME2_PROTOCOL instances,
// each on its own handle, holding files whose data is a stream of sections
// (PI volume 3: 4-byte section headers with a 24-bit size, or the extended
// header when the size field is 0xFFFFFF; sections 4-byte aligned).
//
// ReadFile with a null Buffer reports size, type and attributes only;
// ReadFile and ReadSection with *Buffer null allocate the buffer from
// EfiBootServicesData pool owned by the calling image, which must free it;
// with a caller buffer that is too small they fill it, return
// EFI_WARN_BUFFER_TOO_SMALL and set *BufferSize to the size needed. A
// section stream that is malformed where the walk reaches it (a section
// size smaller than its header or running past the file) gives
// EFI_VOLUME_CORRUPTED. The volume is read-only: WriteFile reports
// EFI_WRITE_PROTECTED. Null required pointers are recorded as faults.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dxesim/platform.h"
#include "uefi/protocols/firmware_volume2.h"

namespace dxesim {

class FirmwareVolume {
 public:
  FirmwareVolume();
  ~FirmwareVolume();
  FirmwareVolume(const FirmwareVolume&) = delete;
  FirmwareVolume& operator=(const FirmwareVolume&) = delete;

  // A file (type EFI_FV_FILETYPE_FREEFORM) whose sections are EFI_SECTION_RAW
  // sections with these contents, in order.
  FirmwareVolume& AddRawSectionFile(const EFI_GUID& name, std::vector<std::vector<std::uint8_t>> sections);
  // A file whose data is exactly this section stream (headers included), so
  // tests can give malformed streams.
  FirmwareVolume& AddFileImage(const EFI_GUID& name, std::vector<std::uint8_t> image,
                               EFI_FV_FILETYPE type = EFI_FV_FILETYPE_FREEFORM);

  // One encoded section: header (extended when the data needs it) + data.
  static std::vector<std::uint8_t> EncodeSection(EFI_SECTION_TYPE type, const std::vector<std::uint8_t>& data);

  EFI_FIRMWARE_VOLUME2_PROTOCOL* protocol() { return &instance_.protocol; }
  EFI_HANDLE handle() const { return handle_; }

  // ReadSection calls in order: file name and section instance asked for.
  struct SectionRead {
    EFI_GUID file;
    UINTN instance;
    EFI_STATUS status;
  };
  const std::vector<SectionRead>& section_reads() const { return section_reads_; }

 private:
  struct File {
    EFI_GUID name;
    EFI_FV_FILETYPE type;
    std::vector<std::uint8_t> image;
  };
  // The protocol first, so an interface pointer leads back to its volume.
  struct Instance {
    EFI_FIRMWARE_VOLUME2_PROTOCOL protocol;
    FirmwareVolume* self;
  };
  friend struct FirmwareVolumeServices;
  friend FirmwareVolume& AddFirmwareVolume(Platform& platform);

  const File* FindFile(const EFI_GUID& name) const;

  Instance instance_{};
  EFI_HANDLE handle_ = nullptr;
  std::vector<File> files_;
  std::vector<SectionRead> section_reads_;
};

// Creates a volume for the platform and installs its protocol on a new
// handle. The volume stays valid while the platform lives (volumes of
// platforms that are gone are released when the next volume is added).
FirmwareVolume& AddFirmwareVolume(Platform& platform);

}  // namespace dxesim

// The firmware-volume stand-in: file queries, section reads with buffers
// the volume allocates or the caller gives, and malformed section streams.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "dxesim/standins/firmware_volume.h"
#include "platform_fixture.h"
#include "uefi/protocols/firmware_volume2.h"

namespace dxesim {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr EFI_GUID kFile = MakeGuid("0F0E0D0C-0B0A-0908-0706-050403020100");

class FirmwareVolumeTest : public dxesim::testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    volume_ = &dxesim::AddFirmwareVolume(platform());
    // The third section has no data, so the tests also cover a section that is nothing but its
    // header.
    volume_->AddRawSectionFile(kFile, {{1, 2, 3, 4, 5}, {6, 7}, {}});
    void* interface = nullptr;
    // Fetches the interface through boot services, as a driver would, so a missing install fails
    // here.
    ASSERT_EQ(bs()->HandleProtocol(volume_->handle(), &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &interface), EFI_SUCCESS);
    fv_ = static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL*>(interface);
  }
  EFI_STATUS ReadSection(UINTN instance, VOID** buffer, UINTN* size) {
    UINT32 auth = 0;
    return fv_->ReadSection(fv_, &kFile, EFI_SECTION_RAW, instance, buffer, size, &auth);
  }

  dxesim::FirmwareVolume* volume_ = nullptr;
  EFI_FIRMWARE_VOLUME2_PROTOCOL* fv_ = nullptr;
};

TEST_F(FirmwareVolumeTest, ReadFileQueriesWithoutABuffer) {
  UINTN size = 0;
  EFI_FV_FILETYPE type = 0;
  EFI_FV_FILE_ATTRIBUTES attributes = 1;
  // Nonzero beforehand, so the 0 expected below must have been written by the call.
  UINT32 auth = 1;
  ASSERT_EQ(fv_->ReadFile(fv_, &kFile, nullptr, &size, &type, &attributes, &auth), EFI_SUCCESS);
  // Three sections: 4+5 bytes, padding to 12, 4+2, padding to 20, 4+0.
  EXPECT_EQ(size, 24u);
  EXPECT_EQ(type, EFI_FV_FILETYPE_FREEFORM);
  EXPECT_EQ(auth, 0u);
  const EFI_GUID other = MakeGuid("00000000-0000-0000-0000-000000000001");
  EXPECT_EQ(fv_->ReadFile(fv_, &other, nullptr, &size, &type, &attributes, &auth), EFI_NOT_FOUND);
}

TEST_F(FirmwareVolumeTest, ReadSectionAllocatesForTheCaller) {
  const Bytes expected[] = {{1, 2, 3, 4, 5}, {6, 7}, {}};
  for (UINTN i = 0; i < 3; ++i) {
    VOID* buffer = nullptr;
    // A value that no section has, so the empty third section must really set it to 0.
    UINTN size = 99;
    ASSERT_EQ(ReadSection(i, &buffer, &size), EFI_SUCCESS);
    // Holds for the empty section too: the caller gets a real pool block of size 0 and has to free
    // it.
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(Bytes(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + size), expected[i]);
    EXPECT_EQ(bs()->FreePool(buffer), EFI_SUCCESS);
  }
  VOID* buffer = nullptr;
  UINTN size = 0;
  // Instances count from 0, so 3 is the first one past the end. No buffer may be handed out, as
  // the caller would not know to free it.
  EXPECT_EQ(ReadSection(3, &buffer, &size), EFI_NOT_FOUND);
  EXPECT_EQ(buffer, nullptr);
}

TEST_F(FirmwareVolumeTest, TooSmallCallerBufferIsFilledAndWarned) {
  std::uint8_t room[3] = {0xEE, 0xEE, 0xEE};
  VOID* buffer = room;
  // One less than the array holds, which leaves room[2] as a guard byte against writing too far.
  UINTN size = 2;
  // A warning, not an error, so EFI_ERROR() is false for it although the data was cut to 1, 2.
  EXPECT_EQ(ReadSection(0, &buffer, &size), EFI_WARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 5u) << "the size the section needs";
  EXPECT_EQ(room[0], 1);
  EXPECT_EQ(room[1], 2);
  EXPECT_EQ(room[2], 0xEE) << "nothing past the caller's size";
  // The previous call raised size to 5. Passing that on would claim more room than the three bytes
  // of the array.
  size = 3;
  buffer = room;
  EXPECT_EQ(ReadSection(1, &buffer, &size), EFI_SUCCESS);
  EXPECT_EQ(size, 2u);
}

TEST_F(FirmwareVolumeTest, MalformedStreamsAreReportedAsCorrupt) {
  const EFI_GUID bad = MakeGuid("BADBADBA-DBAD-BADB-ADBA-DBADBADBADBA");
  struct Case {
    const char* what;
    Bytes image;
    UINTN instance;
    EFI_STATUS status;
  };
  // A section starts with a 24-bit little-endian size that includes the header, then the type.
  // Size 2 is less than the 4-byte header, and 9 exceeds the 5 bytes present. In the truncated
  // case the first section of 5 bytes is padded to 8, leaving two bytes for the next header, so
  // instance 1 is asked for. A size of 0xFFFFFF defers to a 32-bit size after the type: 10 is 8
  // header bytes plus 2 of data, while 11 runs past the file.
  const Case cases[] = {
      {"size below the header", {2, 0, 0, EFI_SECTION_RAW}, 0, EFI_VOLUME_CORRUPTED},
      {"size past the file", {9, 0, 0, EFI_SECTION_RAW, 1}, 0, EFI_VOLUME_CORRUPTED},
      {"truncated header", {5, 0, 0, EFI_SECTION_RAW, 1, 0, 0, 0, 3, 0}, 1, EFI_VOLUME_CORRUPTED},
      {"extended size", {0xFF, 0xFF, 0xFF, EFI_SECTION_RAW, 10, 0, 0, 0, 0xAB, 0xCD}, 0, EFI_SUCCESS},
      {"extended size past the file", {0xFF, 0xFF, 0xFF, EFI_SECTION_RAW, 11, 0, 0, 0, 0xAB, 0xCD}, 0,
       EFI_VOLUME_CORRUPTED},
  };
  for (const Case& c : cases) {
    // Each case needs a new volume, because all of them add their image under the same file name.
    TearDown();
    SetUp();
    volume_->AddFileImage(bad, c.image);
    VOID* buffer = nullptr;
    UINTN size = 0;
    UINT32 auth = 0;
    EXPECT_EQ(fv_->ReadSection(fv_, &bad, EFI_SECTION_RAW, c.instance, &buffer, &size, &auth), c.status) << c.what;
    // Only a successful read has allocated a buffer that must be compared and freed.
    if (c.status == EFI_SUCCESS) {
      EXPECT_EQ(Bytes(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + size),
                (Bytes{0xAB, 0xCD}));
      bs()->FreePool(buffer);
    }
  }
}

TEST_F(FirmwareVolumeTest, GetNextFileWalksTheFiles) {
  const EFI_GUID second = MakeGuid("22222222-2222-2222-2222-222222222222");
  volume_->AddFileImage(second, {}, EFI_FV_FILETYPE_RAW);
  // Carries the position from one call to the next, so it must live outside the loop; 0 starts at
  // the first file.
  UINTN key = 0;
  std::vector<EFI_GUID> names;
  for (;;) {
    // Set again on each pass because the call returns the found type here. Left at the first
    // file's freeform type, it would filter out the raw file.
    EFI_FV_FILETYPE type = 0;  // any type
    EFI_GUID name{};
    EFI_FV_FILE_ATTRIBUTES attributes = 0;
    UINTN size = 0;
    if (fv_->GetNextFile(fv_, &key, &type, &name, &attributes, &size) != EFI_SUCCESS) break;
    names.push_back(name);
  }
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], kFile);
  EXPECT_EQ(names[1], second);
}

TEST_F(FirmwareVolumeTest, NullPointersAreFaults) {
  UINTN size = 0;
  // The null here is the address of the buffer pointer. A valid address that holds null would
  // instead ask the volume to allocate.
  EXPECT_EQ(fv_->ReadSection(fv_, &kFile, EFI_SECTION_RAW, 0, nullptr, &size, nullptr), EFI_INVALID_PARAMETER);
  ExpectOneFault("FirmwareVolume2.ReadSection");
  EFI_FV_FILETYPE type = 0;
  EXPECT_EQ(fv_->ReadFile(fv_, &kFile, nullptr, &size, &type, nullptr, nullptr), EFI_INVALID_PARAMETER);
  ExpectOneFault("FirmwareVolume2.ReadFile");
  EXPECT_EQ(fv_->WriteFile(fv_, 0, 0, nullptr), EFI_WRITE_PROTECTED);
}

}  // namespace
}  // namespace dxesim

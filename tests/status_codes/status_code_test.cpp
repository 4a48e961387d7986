// The status-code protocol: reports recorded with their caller and bounded
// extended data, and a platform without the protocol.
#include <gtest/gtest.h>

#include <cstring>

#include "dxesim/status_codes.h"
#include "platform_fixture.h"

namespace dxesim {
namespace {

constexpr EFI_GUID kCallerId = MakeGuid("A1B2C3D4-E5F6-4718-9A2B-3C4D5E6F7081");
constexpr EFI_GUID kDataType = MakeGuid("9A4E9246-D553-11D5-87E2-00062945C3B9");

class StatusCodeTest : public testing::PlatformTest {
 protected:
  // Gives null instead of failing the test, so the same helper serves the tests that assert the
  // protocol is there and the one that expects it gone.
  EFI_STATUS_CODE_PROTOCOL* Locate() {
    void* interface = nullptr;
    if (EFI_ERROR(bs()->LocateProtocol(&EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, nullptr, &interface))) return nullptr;
    return static_cast<EFI_STATUS_CODE_PROTOCOL*>(interface);
  }
};

// Extended data: the header, then the bytes it announces.
struct ExtendedData {
  // The header has to stay the first member: callers pass only its address, and the announced
  // bytes are looked for right behind it.
  EFI_STATUS_CODE_DATA header;
  std::uint8_t bytes[8];
};

TEST_F(StatusCodeTest, ReportsAreRecordedWithCallerAndData) {
  EFI_STATUS_CODE_PROTOCOL* protocol = Locate();
  ASSERT_NE(protocol, nullptr);
  ASSERT_EQ(protocol->ReportStatusCode(EFI_PROGRESS_CODE, 0x03058000, 0, nullptr, nullptr), EFI_SUCCESS);
  // Size 3 announces 7, 8 and 9. The five 0xEE bytes are filler that would turn up in the recorded
  // data if the recorder copied the whole array instead of Size bytes.
  ExtendedData data{{sizeof(EFI_STATUS_CODE_DATA), 3, kDataType}, {7, 8, 9, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}};
  ASSERT_EQ(protocol->ReportStatusCode(EFI_ERROR_CODE | EFI_ERROR_MAJOR, 0x0006800E, 2, &kCallerId, &data.header),
            EFI_SUCCESS);
  const auto& reports = platform().status_codes().Reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].type, EFI_PROGRESS_CODE);
  EXPECT_EQ(reports[0].value, 0x03058000u);
  // The test body makes this call itself, not a loaded image, so the caller is recorded as "host"
  // even though no caller id was passed.
  EXPECT_EQ(reports[0].caller, "host");
  EXPECT_FALSE(reports[0].caller_id.has_value());
  EXPECT_FALSE(reports[0].data_type.has_value());
  EXPECT_EQ(reports[1].type, EFI_ERROR_CODE | EFI_ERROR_MAJOR);
  EXPECT_EQ(reports[1].instance, 2u);
  EXPECT_EQ(reports[1].caller_id, kCallerId);
  EXPECT_EQ(reports[1].data_type, kDataType);
  EXPECT_EQ(reports[1].data, std::vector<std::uint8_t>({7, 8, 9}));  // only the announced size
}

TEST_F(StatusCodeTest, ExtendedDataWithImpossibleSizesIsAFaultAndNotRead) {
  EFI_STATUS_CODE_PROTOCOL* protocol = Locate();
  ASSERT_NE(protocol, nullptr);
  // The two entries sit on either side of the valid range: a header size of 4 is less than the
  // structure that contains it, and the second data size is one above the recorder's limit.
  const EFI_STATUS_CODE_DATA bad[] = {
      {4, 0, kDataType},                                                   // header smaller than itself
      {sizeof(EFI_STATUS_CODE_DATA), StatusCodeRecorder::kMaxDataSize + 1, kDataType},  // data too long
  };
  for (const EFI_STATUS_CODE_DATA& header : bad) {
    // The protocol takes a non-const pointer, so each header is copied first. Nothing follows the
    // copy, so reading the announced data would run into unrelated stack memory.
    EFI_STATUS_CODE_DATA copy = header;
    // The caller still sees EFI_SUCCESS; the bad size shows only in the fault log. ExpectOneFault
    // empties that log, so each round counts from zero.
    EXPECT_EQ(protocol->ReportStatusCode(EFI_PROGRESS_CODE, 1, 0, nullptr, &copy), EFI_SUCCESS);
    ExpectOneFault("ReportStatusCode");
  }
  // A bad header costs the report its data, not its place in the list, so both calls are recorded.
  ASSERT_EQ(platform().status_codes().Reports().size(), 2u);
  EXPECT_TRUE(platform().status_codes().Reports()[1].data.empty());
}

TEST_F(StatusCodeTest, CallerIdAndDataOutsideTheCallersMemoryAreLeftOutOfTheReport) {
  EFI_STATUS_CODE_PROTOCOL* protocol = Locate();
  ASSERT_NE(protocol, nullptr);
  // A header announcing 64 bytes in a pool buffer that holds 4 of them.
  void* short_data = nullptr;
  // The header is whole inside the buffer and only the data overruns: 64 bytes are announced, 4
  // are there, so 60 would come from beyond the allocation.
  ASSERT_EQ(bs()->AllocatePool(EfiBootServicesData, sizeof(EFI_STATUS_CODE_DATA) + 4, &short_data), EFI_SUCCESS);
  const EFI_STATUS_CODE_DATA header{sizeof(EFI_STATUS_CODE_DATA), 64, kDataType};
  std::memcpy(short_data, &header, sizeof(header));
  void* freed = nullptr;
  // 32 bytes are more than a GUID needs, so the release on the next line is the one thing that
  // makes this pointer unfit as a caller id.
  ASSERT_EQ(bs()->AllocatePool(EfiBootServicesData, 32, &freed), EFI_SUCCESS);
  ASSERT_EQ(bs()->FreePool(freed), EFI_SUCCESS);

  EXPECT_EQ(protocol->ReportStatusCode(EFI_PROGRESS_CODE, 1, 0, nullptr, static_cast<EFI_STATUS_CODE_DATA*>(short_data)),
            EFI_SUCCESS);
  // Must run before the next call; otherwise its single fault would be counted together with the
  // two expected there.
  ExpectOneFault("ReportStatusCode");
  // Both pointers are bad in this call, the caller id being released pool and the data a fixed low
  // address, and two faults are expected from it.
  EXPECT_EQ(protocol->ReportStatusCode(EFI_PROGRESS_CODE, 2, 0, static_cast<const EFI_GUID*>(freed),
                                       reinterpret_cast<EFI_STATUS_CODE_DATA*>(0x800)),
            EFI_SUCCESS);
  EXPECT_EQ(TakeFaults().size(), 2u);
  const auto& reports = platform().status_codes().Reports();
  ASSERT_EQ(reports.size(), 2u);
  // For the first report this means the data is dropped as a whole: neither the 4 bytes that do
  // exist nor the type from the readable header is kept.
  for (const StatusReport& report : reports) {
    EXPECT_FALSE(report.caller_id.has_value());
    EXPECT_FALSE(report.data_type.has_value());
    EXPECT_TRUE(report.data.empty());
  }
  EXPECT_EQ(bs()->FreePool(short_data), EFI_SUCCESS);
}

TEST_F(StatusCodeTest, RemovedServiceIsNotFoundUntilReinstalled) {
  platform().status_codes().Remove();
  EXPECT_EQ(Locate(), nullptr);
  platform().status_codes().Remove();  // twice is harmless
  platform().status_codes().Reinstall();
  EFI_STATUS_CODE_PROTOCOL* protocol = Locate();
  ASSERT_NE(protocol, nullptr);
  EXPECT_EQ(protocol->ReportStatusCode(EFI_PROGRESS_CODE, 0x00068005, 0, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(platform().status_codes().Reports().size(), 1u);
}

// A plain TEST without the fixture, because the two describe functions are static and need no
// platform.
TEST(StatusCodeDescriptions, NameTypesAndSplitValues) {
  EXPECT_EQ(StatusCodeRecorder::DescribeType(EFI_PROGRESS_CODE), "EFI_PROGRESS_CODE");
  EXPECT_EQ(StatusCodeRecorder::DescribeType(EFI_ERROR_CODE | EFI_ERROR_MAJOR), "EFI_ERROR_CODE | EFI_ERROR_MAJOR");
  EXPECT_EQ(StatusCodeRecorder::DescribeType(EFI_DEBUG_CODE | EFI_ERROR_UNRECOVERED),
            "EFI_DEBUG_CODE | EFI_ERROR_UNRECOVERED");
  // A type without a known name falls back to its number in hex.
  EXPECT_EQ(StatusCodeRecorder::DescribeType(0x07), "type 0x07");
  // The top byte is the class, the next the subclass and the low 16 bits the operation: 0x03058000
  // gives 0x03, 0x05 and 0x8000. Operations 0x8000 and 0x800E are marked OEM, 0x0003 further down
  // is not.
  EXPECT_EQ(StatusCodeRecorder::DescribeValue(0x03058000),
            "0x03058000 (class 0x03 software, subclass 0x05, operation 0x8000 OEM)");
  EXPECT_EQ(StatusCodeRecorder::DescribeValue(0x0006800E),
            "0x0006800E (class 0x00 computing unit, subclass 0x06, operation 0x800E OEM)");
  EXPECT_EQ(StatusCodeRecorder::DescribeValue(0x01020003),
            "0x01020003 (class 0x01 peripheral, subclass 0x02, operation 0x0003)");
}

}  // namespace
}  // namespace dxesim

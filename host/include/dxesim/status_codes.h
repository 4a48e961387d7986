// The status-code protocol, recording every report.
//
// At construction EFI_STATUS_CODE_RUNTIME_PROTOCOL is installed on a new
// handle owned by "platform". Remove() takes it away (a firmware without a
// status-code service) and Reinstall() puts it back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dxesim/platform.h"
#include "uefi/protocols/status_code.h"

namespace dxesim {

class StatusCodeRecorder {
 public:
  struct StatusReport {
    EFI_STATUS_CODE_TYPE type;
    EFI_STATUS_CODE_VALUE value;
    UINT32 instance;
    std::string caller;                 // image that reported
    std::optional<EFI_GUID> caller_id;  // CallerId, when given
    std::optional<EFI_GUID> data_type;  // the extended data's Type, when data was given
    std::vector<std::uint8_t> data;     // the extended data after its header
  };

  // Bounds on extended data read from a caller: a header larger than this or
  // data longer than this is refused as a fault (the report is kept without
  // its data).
  static constexpr std::size_t kMaxDataHeaderSize = 256;
  static constexpr std::size_t kMaxDataSize = 4096;

  explicit StatusCodeRecorder(Platform& platform);
  ~StatusCodeRecorder();

  const std::vector<StatusReport>& Reports() const { return reports_; }
  void Remove();
  void Reinstall();
  bool Installed() const { return installed_; }
  EFI_HANDLE Handle() const { return handle_; }

  // "EFI_PROGRESS_CODE", "EFI_ERROR_CODE | EFI_ERROR_MAJOR", ...; unknown
  // parts in hex.
  static std::string DescribeType(UINT32 type);
  // "0x03058000 (class 0x03 software, subclass 0x05, operation 0x8000 OEM)".
  static std::string DescribeValue(UINT32 value);

  // The service behind the protocol member.
  EFI_STATUS Report(const ServiceCall& call, EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value,
                    UINT32 instance, const EFI_GUID* caller_id, const EFI_STATUS_CODE_DATA* data);

 private:
  Platform& platform_;
  EFI_STATUS_CODE_PROTOCOL protocol_{};
  EFI_HANDLE handle_ = nullptr;
  bool installed_ = false;
  std::vector<StatusReport> reports_;
};

using StatusReport = StatusCodeRecorder::StatusReport;

}  // namespace dxesim

/*
 * Receives the status codes that firmware reports, stores them with their caller, and turns type
 * and value words into readable text. The service function finds the live platform's recorder and
 * passes the call to Report, which copies the optional caller ID and extended data. The recorder
 * publishes its protocol on construction and withdraws it on destruction; Remove and Reinstall do
 * the same in between, with installed_ telling which state holds.
 */
#include <cstdio>
#include <cstring>

#include "dxesim/hex_text.h"
#include "dxesim/handles.h"
#include "dxesim/status_codes.h"

namespace dxesim {
namespace {

// Status code value fields: class in bits 31-24, subclass in 23-16,
// operation in 15-0; operations from 0x8000 up are OEM-specific.
constexpr unsigned kClassShift = 24;
constexpr unsigned kSubclassShift = 16;
constexpr UINT32 kByteMask = 0xFF;
constexpr UINT32 kOperationMask = 0xFFFF;
constexpr UINT32 kOemOperationBase = 0x8000;
// A severity value that DescribeType names in its output.
constexpr UINT32 kErrorUncontained = 0xA0000000;

EFI_STATUS EFIAPI ReportStatusCodeService(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                          const EFI_GUID* CallerId, EFI_STATUS_CODE_DATA* Data) {
  ServiceCall call("ReportStatusCode", __builtin_return_address(0));
  return call.platform.status_codes().Report(call, Type, Value, Instance, CallerId, Data);
}

}  // namespace

// The function pointer must be set before Reinstall, which publishes the protocol.
StatusCodeRecorder::StatusCodeRecorder(Platform& platform) : platform_(platform) {
  protocol_.ReportStatusCode = &ReportStatusCodeService;
  Reinstall();
}

StatusCodeRecorder::~StatusCodeRecorder() { Remove(); }

void StatusCodeRecorder::Remove() {
  // Makes Remove safe to repeat: the destructor calls it even when the protocol has been withdrawn
  // already.
  if (!installed_) return;
  platform_.handles().Uninstall(handle_, EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, &protocol_, "platform");
  installed_ = false;
  handle_ = nullptr;
}

void StatusCodeRecorder::Reinstall() {
  if (installed_) return;
  // A null handle asks the database for a new one, so the protocol may sit on a different handle
  // after each reinstall.
  handle_ = nullptr;
  EFI_STATUS status =
      platform_.handles().Install(&handle_, EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, &protocol_, "platform");
  // A failed install is recorded as a fault and leaves installed_ false, so Remove does nothing
  // and a later Reinstall tries again.
  if (EFI_ERROR(status)) {
    platform_.faults().Record("platform", "status codes", "cannot install the status-code protocol");
    handle_ = nullptr;
    return;
  }
  installed_ = true;
}

EFI_STATUS StatusCodeRecorder::Report(const ServiceCall& call, EFI_STATUS_CODE_TYPE type,
                                      EFI_STATUS_CODE_VALUE value, UINT32 instance, const EFI_GUID* caller_id,
                                      const EFI_STATUS_CODE_DATA* data) {
  // Starts with what needs no memory access; caller ID, data type and data stay empty unless the
  // checks below let them in.
  StatusReport report{type, value, instance, call.caller, std::nullopt, std::nullopt, {}};
  // What the caller hands over is read only where its memory is; what is
  // not is left out of the report (a fault says why).
  if (caller_id != nullptr && call.Usable(caller_id, sizeof(*caller_id), "CallerId")) report.caller_id = *caller_id;
  // Only the fixed header is checked here, because the full length is known only after its size
  // fields are read.
  if (data != nullptr && call.Usable(data, sizeof(EFI_STATUS_CODE_DATA), "Data")) {
    // Read the header's two sizes first, then only what they cover.
    UINT16 header_size, size;
    // Copied with memcpy since the caller's structure may not be aligned.
    std::memcpy(&header_size, &data->HeaderSize, sizeof(header_size));
    std::memcpy(&size, &data->Size, sizeof(size));
    // A header below the structure's size would put the data inside the header itself. The upper
    // limits bound how much a wrong size field can make Report copy.
    if (header_size < sizeof(EFI_STATUS_CODE_DATA) || header_size > kMaxDataHeaderSize || size > kMaxDataSize) {
      call.Fault("extended data with HeaderSize " + std::to_string(header_size) + " and Size " +
                 std::to_string(size) + " (header at least " + std::to_string(sizeof(EFI_STATUS_CODE_DATA)) +
                 " and at most " + std::to_string(kMaxDataHeaderSize) + " bytes, data at most " +
                 std::to_string(kMaxDataSize) + ")");
    } else if (call.Usable(data, std::size_t(header_size) + size, "Data")) {
      EFI_GUID data_type;
      std::memcpy(&data_type, &data->Type, sizeof(data_type));
      report.data_type = data_type;
      // The data starts where HeaderSize says, not at the end of the structure. With HeaderSize 24
      // and Size 8, 32 bytes must be usable and bytes 24 to 31 are kept.
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(data) + header_size;
      report.data.assign(bytes, bytes + size);
    }
  }
  // The report is stored and the call succeeds even when parts of it were left out.
  reports_.push_back(std::move(report));
  return EFI_SUCCESS;
}

// Joins the code type, the severity and any leftover bits: 0x80000002 becomes "EFI_ERROR_CODE |
// EFI_ERROR_MAJOR". Unknown parts are shown as numbers rather than dropped.
std::string StatusCodeRecorder::DescribeType(UINT32 type) {
  std::string out;
  switch (type & EFI_STATUS_CODE_TYPE_MASK) {
    case EFI_PROGRESS_CODE: out = "EFI_PROGRESS_CODE"; break;
    case EFI_ERROR_CODE: out = "EFI_ERROR_CODE"; break;
    case EFI_DEBUG_CODE: out = "EFI_DEBUG_CODE"; break;
    default: out = "type " + HexText(type & EFI_STATUS_CODE_TYPE_MASK, 2); break;
  }
  const UINT32 severity = type & EFI_STATUS_CODE_SEVERITY_MASK;
  // The severity is compared as a whole, not bit by bit: unrecovered is 0x90000000 and shares its
  // top bit with major, 0x80000000.
  switch (severity) {
    case 0: break;
    case EFI_ERROR_MINOR: out += " | EFI_ERROR_MINOR"; break;
    case EFI_ERROR_MAJOR: out += " | EFI_ERROR_MAJOR"; break;
    case EFI_ERROR_UNRECOVERED: out += " | EFI_ERROR_UNRECOVERED"; break;
    case kErrorUncontained: out += " | EFI_ERROR_UNCONTAINED"; break;
    default: out += " | severity " + HexText(severity, 8); break;
  }
  const UINT32 rest = type & ~(EFI_STATUS_CODE_TYPE_MASK | EFI_STATUS_CODE_SEVERITY_MASK);
  if (rest != 0) out += " | reserved " + HexText(rest, 8);
  return out;
}

// Splits the value into its fields: 0x03058002 is class 3 (software), subclass 5 and operation
// 0x8002, which is marked OEM. A class past the end of the name table is shown by number only.
std::string StatusCodeRecorder::DescribeValue(UINT32 value) {
  static constexpr const char* kClassNames[] = {"computing unit", "peripheral", "I/O bus", "software"};
  const UINT32 code_class = (value >> kClassShift) & kByteMask;
  const UINT32 subclass = (value >> kSubclassShift) & kByteMask;
  const UINT32 operation = value & kOperationMask;
  std::string out = HexText(value, 8) + " (class " + HexText(code_class, 2);
  if (code_class < std::size(kClassNames)) out += std::string(" ") + kClassNames[code_class];
  out += ", subclass " + HexText(subclass, 2) + ", operation " + HexText(operation, 4);
  if (operation >= kOemOperationBase) out += " OEM";
  return out + ")";
}

}  // namespace dxesim

// Fuzz target: any byte sequence, installed as an SSDT in a started
// acpi_manager, walked and patched through EFI_ACPI_SDT_PROTOCOL. The input
// is the whole table (a real DSDT is a good seed); its signature and Length
// are set so that the store takes it. A platform fault, a read outside the
// stored copy (its guard bytes are poisoned while the input is worked on),
// a changed byte outside SetOption's reach, or a handle left behind aborts.
#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "dxesim/config_table.h"
#include "dxesim/events.h"
#include "dxesim/handles.h"
#include "dxesim/images.h"
#include "dxesim/memory.h"
#include "dxesim/platform.h"
#include "fuzz_support.h"
#include "uefi/protocols/acpi_sdt.h"
#include "uefi/protocols/acpi_table.h"
#include "uefi/protocols/board_acpi_data.h"

namespace {

constexpr std::size_t kHeaderSize = 36;
constexpr std::size_t kMaxTable = 1 << 20;
constexpr std::size_t kMaxObjects = 256;
constexpr std::size_t kMaxWrites = 64;
// Bytes around a written option that must stay as they were.
constexpr std::size_t kWriteWindow = 64;
// Options longer than this are read, not written.
constexpr std::size_t kMaxWrittenOption = 16;
constexpr std::size_t kMaxPaths = 4;
// Places Open is tried at: spread over the table, each moved by an input byte.
constexpr std::size_t kOpenOffsets = 16;
constexpr std::size_t kPoolGuard = dxesim::PhysicalMemory::kPoolGuardBytes;

[[noreturn]] void Finding(const std::string& what) {
  std::fprintf(stderr, "sdt_fuzz: %s\n", what.c_str());
  std::abort();
}

struct Harness {
  std::unique_ptr<dxesim::Platform> platform;
  std::vector<std::uint8_t> board_dsdt;
  BOARD_ACPI_DATA_PROTOCOL board{};
  EFI_ACPI_SDT_PROTOCOL* sdt = nullptr;
  EFI_ACPI_TABLE_PROTOCOL* table = nullptr;
  // What the driver holds between inputs: after one input, before the next.
  std::size_t held = 0;

  Harness() {
    platform = std::make_unique<dxesim::Platform>();
    std::ifstream in(DXESIM_BOARD_DSDT, std::ios::binary);
    board_dsdt.assign(std::istreambuf_iterator<char>(in), {});
    if (board_dsdt.size() < kHeaderSize) Finding("the board's DSDT is not built");
    board.DsdtImage = board_dsdt.data();
    EFI_HANDLE handle = nullptr;
    platform->handles().Install(&handle, BOARD_ACPI_DATA_PROTOCOL_GUID, &board, "platform");
    int image = platform->images().LoadByName("acpi_manager_fuzz");
    if (image < 0 || platform->images().Start(image) != EFI_SUCCESS) Finding("acpi_manager did not start");
    VOID* interface = nullptr;
    platform->BootServices()->LocateProtocol(&EFI_ACPI_SDT_PROTOCOL_GUID, nullptr, &interface);
    sdt = static_cast<EFI_ACPI_SDT_PROTOCOL*>(interface);
    platform->BootServices()->LocateProtocol(&EFI_ACPI_TABLE_PROTOCOL_GUID, nullptr, &interface);
    table = static_cast<EFI_ACPI_TABLE_PROTOCOL*>(interface);
    if (sdt == nullptr || table == nullptr) Finding("protocols missing");
    CheckFaults("start");
    held = HeldByDriver();
  }

  void CheckFaults(const char* when) {
    if (!platform->faults().empty()) Finding(std::string("platform faults at ") + when + ":\n" +
                                             platform->faults().Describe());
  }

  std::size_t HeldByDriver() { return platform->memory().LiveAllocationsOf("acpi_manager_fuzz"); }
};

Harness& TheHarness() {
  static Harness* harness = new Harness();
  return *harness;
}

// Works one table: everything the SDT protocol offers, over what is there.
class Session {
 public:
  Session(Harness& h, std::uint8_t* stored, std::size_t length, const std::uint8_t* input, std::size_t input_size)
      : h_(h), stored_(stored), length_(length), input_(input), input_size_(input_size) {}

  void Run(UINTN key) {
    EFI_ACPI_HANDLE root = nullptr;
    if (h_.sdt->OpenSdt(key, &root) != EFI_SUCCESS || root == nullptr) Finding("OpenSdt refused an SSDT");
    Walk(root, 0);
    // Paths met during the walk (FindPath's own option reads add no more).
    std::vector<std::string> paths = paths_;
    collect_paths_ = false;
    for (const std::string& path : paths) FindPath(root, path, &path == &paths.front());
    FindPath(root, "^^ABCD.EFGH", false);
    // A path made of the input's last bytes, whatever they are.
    std::string tail(reinterpret_cast<const char*>(input_ + input_size_ - std::min<std::size_t>(input_size_, 24)),
                     std::min<std::size_t>(input_size_, 24));
    FindPath(root, tail.c_str(), false);
    // Open at arbitrary places, and on what lies just outside the table.
    for (std::size_t i = 0; i < kOpenOffsets; ++i) {
      const std::size_t spread = i * length_ / kOpenOffsets;
      OpenAndClose(stored_ + (spread + input_[i % input_size_]) % length_);
    }
    OpenAndClose(stored_ + length_);
    Close(root);
  }

 private:
  void Close(EFI_ACPI_HANDLE handle) {
    if (h_.sdt->Close(handle) != EFI_SUCCESS) Finding("Close refused a live handle");
  }

  void OpenAndClose(std::uint8_t* at) {
    EFI_ACPI_HANDLE handle = nullptr;
    if (h_.sdt->Open(at, &handle) == EFI_SUCCESS) {
      Options(handle);
      Close(handle);
    }
  }

  // Resolves path from `from`; with `again`, resolves it once more from what
  // it found.
  void FindPath(EFI_ACPI_HANDLE from, const std::string& path, bool again_from_found) {
    EFI_ACPI_HANDLE found = nullptr;
    if (h_.sdt->FindPath(from, const_cast<char*>(path.c_str()), &found) == EFI_SUCCESS && found != nullptr) {
      Options(found);
      EFI_ACPI_HANDLE again = nullptr;
      if (again_from_found &&
          h_.sdt->FindPath(found, const_cast<char*>(path.c_str()), &again) == EFI_SUCCESS && again != nullptr) {
        Close(again);
      }
      Close(found);
    }
  }

  // Reads every option; writes some of them back (the same bytes, or input
  // bytes when the input asks for it) and checks that nothing outside the
  // option changed.
  void Options(EFI_ACPI_HANDLE handle) {
    for (UINTN index = 0; index <= 7; ++index) {
      EFI_ACPI_DATA_TYPE type = 0;
      const VOID* data = nullptr;
      UINTN size = 0;
      if (h_.sdt->GetOption(handle, index, &type, &data, &size) != EFI_SUCCESS) continue;
      if (type == EFI_ACPI_DATA_TYPE_NONE) break;
      auto* p = static_cast<const std::uint8_t*>(data);
      if (p < stored_ || p + size > stored_ + length_) Finding("GetOption pointed outside the table");
      if (collect_paths_ && type == EFI_ACPI_DATA_TYPE_NAME_STRING && paths_.size() < kMaxPaths) {
        paths_.push_back(AsciiPath(p, size));
      }
      if (size == 0 || size > kMaxWrittenOption || index == 0 || writes_ >= kMaxWrites) continue;
      ++writes_;
      std::size_t at = static_cast<std::size_t>(p - stored_);
      std::size_t window_start = at > kWriteWindow ? at - kWriteWindow : 0;
      std::size_t window_end = std::min(length_, at + size + kWriteWindow);
      std::uint8_t before[2 * kWriteWindow + kMaxWrittenOption];
      std::memcpy(before, stored_ + window_start, window_end - window_start);
      // The value, and one byte more for the write that must be refused.
      std::uint8_t value[kMaxWrittenOption + 1];
      std::memcpy(value, p, size);
      if (((next_byte_++) & 0x7) == 0) {
        for (std::size_t i = 0; i < size; ++i) value[i] = input_[(next_byte_ + i) % input_size_];
      }
      value[size] = 0;
      if (h_.sdt->SetOption(handle, index, value, size + 1) != EFI_BAD_BUFFER_SIZE) {
        Finding("SetOption accepted more bytes than the option holds");
      }
      if (h_.sdt->SetOption(handle, index, value, size) != EFI_SUCCESS) continue;
      for (std::size_t i = window_start; i < window_end; ++i) {
        bool inside = i >= at && i < at + size;
        if (!inside && stored_[i] != before[i - window_start]) Finding("SetOption changed a byte outside the option");
      }
    }
  }

  // A NameString as a caller would write it (\A.B, ^^A), or raw bytes.
  static std::string AsciiPath(const std::uint8_t* p, std::size_t size) {
    std::string out;
    std::size_t i = 0;
    while (i < size && (p[i] == '\\' || p[i] == '^')) out += static_cast<char>(p[i++]);
    if (i < size && (p[i] == 0x2E || p[i] == 0x2F)) i += p[i] == 0x2E ? 1 : 2;
    for (std::size_t seg = 0; i + 4 <= size; i += 4, ++seg) {
      if (seg) out += '.';
      out.append(reinterpret_cast<const char*>(p + i), 4);
    }
    return out;
  }

  void Walk(EFI_ACPI_HANDLE parent, int depth) {
    EFI_ACPI_HANDLE child = nullptr;
    for (;;) {
      EFI_ACPI_HANDLE previous = child;
      EFI_STATUS status = h_.sdt->GetChild(parent, &child);
      if (previous != nullptr) Close(previous);
      if (status != EFI_SUCCESS || child == nullptr) return;
      if (++objects_ > kMaxObjects) {
        Close(child);
        return;
      }
      Options(child);
      if (depth < 64) Walk(child, depth + 1);
    }
  }

  Harness& h_;
  std::uint8_t* stored_;
  std::size_t length_;
  const std::uint8_t* input_;
  std::size_t input_size_;
  std::size_t objects_ = 0;
  std::size_t next_byte_ = 0;
  std::size_t writes_ = 0;
  std::vector<std::string> paths_;
  bool collect_paths_ = true;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Harness& h = TheHarness();
  if (size > kMaxTable) return -1;
  std::vector<std::uint8_t> table(data, data + size);
  if (table.size() < kHeaderSize) table.resize(kHeaderSize, 0);
  std::memcpy(table.data(), "SSDT", 4);
  std::uint32_t length = static_cast<std::uint32_t>(table.size());
  std::memcpy(table.data() + 4, &length, sizeof(length));
  if (size == 0) data = table.data(), size = table.size();

  UINTN key = 0;
  if (h.table->InstallAcpiTable(h.table, table.data(), table.size(), &key) != EFI_SUCCESS) Finding("install failed");
  auto* stored = reinterpret_cast<std::uint8_t*>(key);
  // Reading the stored copy's guard bytes is reading past the table.
  ASAN_POISON_MEMORY_REGION(stored + length, kPoolGuard);
  Session(h, stored, length, data, size).Run(key);
  ASAN_UNPOISON_MEMORY_REGION(stored + length, kPoolGuard);
  if (h.table->UninstallAcpiTable(h.table, key) != EFI_SUCCESS) Finding("uninstall failed");
  h.CheckFaults("the end of an input");
  // The handle registry may have grown once; anything more is a handle or
  // a name tree left behind.
  const std::size_t held = h.HeldByDriver();
  if (held > h.held + 1) Finding("memory left behind by the SDT protocol");
  h.held = held;
  fuzzing::ForgetBetweenInputs(*h.platform);
  return 0;
}
